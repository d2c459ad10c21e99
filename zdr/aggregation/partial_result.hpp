// The partial aggregation result: what one aggregation of one column yields
// for one group before the query is finished (a count, a chosen row, running
// sums, a value-to-count map, an accumulated array, a digest, or the mark that
// the group cannot be aggregated).
//
// A tagged union of 40 alternatives. The index travels in node replies (one
// byte before the payload) and never changes; it is not the aggregation kind:
// one alternative serves several kinds and a kind uses one alternative per
// value type.
//
//  index  payload                                      merged under kernel codes
//   0     empty (no row folded yet)                    14
//   1     count                                        5
//   2     invalid (cannot be aggregated / conflict)    0
//   3     data point over a blob                       6, 11
//   4     data point over a double                     1, 2, 6, 11, 12, 13
//   5     data point over an int64                     1, 2, 6, 11, 12, 13
//   6     data point over a timestamp                  1, 2, 6, 11, 12, 13
//   7     data point over a string                     6, 11
//   8     data point over a symbol's string            6, 11
//   9     count and byte string                        -
//  10     count and double                             8, 15, 19 to 21
//  11     count, double and int64                      15, 19 to 21
//  12     count and byte string                        -
//  13     count and a symbol's string                  -
//  14     count and timestamp                          -
//  15-18  adjacent-count record (bytes, double, int64, timestamp)      3
//  19-20  sum-of-absolute-changes record (double, int64)               22
//  21     geometric-mean record                        7
//  22-23  spread record (double, int64)                18
//  24-26  count and power sums 1..2, 1..3, 1..4        24, 17, 10
//  27-30  value-to-count map (bytes, double, int64, timestamp keys)    9
//  31-36  array record (double, int64, timestamp, blob handles,
//         string results, other 16-byte values)        4
//  37-38  quantile digest (int64, double)              16
//  39     t-digest                                     23
//
// Byte strings and array values are shared between copies through
// reference-counted handles; maps, digests and centroid lists are copied.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "zdr/aggregation/aggregation_type.hpp"
#include "zdr/aggregation/aggregation_values.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/result_vector.hpp"
#include "zdr/serialization/slice.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::aggregation {

// ---------------------------------------------------------------------------
// Value types of the payloads.

// A blob or string value held by a shared handle; may be null.
using shared_bytes = std::shared_ptr<zdr::buffer>;

[[nodiscard]] inline byte_range bytes_of(const shared_bytes& b) noexcept
{
    if (!b) return {};
    return {b->data(), b->data() + b->size()};
}

// A new shared byte string holding a copy of `n` bytes at `p`.
[[nodiscard]] shared_bytes make_shared_bytes(const void* p, std::size_t n);
[[nodiscard]] shared_bytes make_shared_bytes(std::string_view text);

// One string value (symbol columns after decoding).
struct string_result {
    shared_bytes value;
};

// The null of each value type: NaN, the smallest int64, the null timestamp,
// the null handle.
template <typename T>
[[nodiscard]] inline T null_value() noexcept
{
    if constexpr (std::is_same_v<T, double>)
        return std::numeric_limits<double>::quiet_NaN();
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return std::numeric_limits<std::int64_t>::min();
    else if constexpr (std::is_same_v<T, zdr::timespec>)
        return zdr::null_timespec;
    else
        return T{};
}

// ---------------------------------------------------------------------------
// Payload records.

struct empty_state {};
struct invalid_state {};

struct count_state {
    std::int64_t count = 0;
};

// One chosen row: its timestamp, its value and the number of non-null rows
// it stands for (0: no value; first and last keep 1).
template <typename T>
struct data_point {
    zdr::timespec timestamp{};
    T value{};
    std::int64_t count = 0;
};

// A count and one running value (sum, sum of squares, of |x|, of 1/x, or a
// product; a NaN double stands for "no value yet").
template <typename T>
struct count_value {
    std::int64_t count = 0;
    T value{};
};

// Sum or product over an int64 column: exact int64 (wrapping) beside a double.
struct count_double_int64 {
    std::int64_t count = 0;
    double value = 0.0;
    std::int64_t int_value = 0;
};

// Rows in time order: first and last value, timestamp of the earliest row and
// the number of adjacent pairs whose values differ.
template <typename T>
struct adjacent_count_record {
    std::int64_t count = 0;
    T first = null_value<T>();
    T last = null_value<T>();
    zdr::timespec timestamp{};
    std::int64_t changes = 0;
};

// Sum of |difference| between adjacent values in time order.
template <typename T>
struct abs_changes_record {
    std::int64_t count = 0;
    T first = null_value<T>();
    T last = null_value<T>();
    zdr::timespec timestamp{};
    T sum{};
};

// Product of the base-2 mantissas and sum of the base-2 exponents.
struct geometric_mean_state {
    std::int64_t count = 0;
    double mantissa = 1.0;
    std::int64_t exponent = 0;
};

template <typename T>
struct spread_record {
    std::int64_t count = 0;
    data_point<T> low{};
    data_point<T> high{};
};

// Count and the sums of x, x^2, ... x^N.
template <std::size_t N>
struct power_sums {
    std::int64_t count = 0;
    std::array<double, N> sums{};
};

// Keys of value-to-count maps: byte strings by content (a null handle equals
// only a null handle), doubles by ==, so 0.0 == -0.0 and a NaN equals
// nothing, timestamps by both words.
struct value_key_hash {
    std::size_t operator()(double v) const noexcept
    {
        return hash_two_words(std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v), 0);
    }
    std::size_t operator()(std::int64_t v) const noexcept { return hash_two_words(static_cast<std::uint64_t>(v), 1); }
    std::size_t operator()(const zdr::timespec& t) const noexcept { return hash_timestamp(t); }
    std::size_t operator()(const shared_bytes& b) const noexcept;
};

struct value_key_equal {
    bool operator()(double a, double b) const noexcept { return a == b; }
    bool operator()(std::int64_t a, std::int64_t b) const noexcept { return a == b; }
    bool operator()(const zdr::timespec& a, const zdr::timespec& b) const noexcept { return a == b; }
    bool operator()(const shared_bytes& a, const shared_bytes& b) const noexcept { return blob_values_equal(a, b); }
};

template <typename K>
using value_counts = boost::unordered_flat_map<K, std::int64_t, value_key_hash, value_key_equal>;

// The auxiliary reference an array record carries along (three choices of a
// shared reference; a new record holds choice 0 with no object).
using auxiliary_ref =
    std::variant<std::shared_ptr<const void>, std::shared_ptr<const void>, std::shared_ptr<const void>>;

// A group's values in arrival order. The values vector is shared between
// copies of the record: appending through one copy shows in all of them.
template <typename T>
struct array_state {
    zdr::timespec timestamp{};
    std::shared_ptr<zdr::result_vector<T>> values;
    auxiliary_ref auxiliary;
};

// A state holding `first` alone, stamped with `timestamp`.
template <typename T>
[[nodiscard]] array_state<T> make_array_state(const zdr::timespec& timestamp, const T& first)
{
    array_state<T> s;
    s.timestamp = timestamp;
    s.values = std::make_shared<zdr::result_vector<T>>(1, first);
    return s;
}

// Quantile digest: the value digest state (sparse counts over a binary tree
// laid over the range of the values) made copyable. Fields: cells = node id
// to count, step = compression, minimum, maximum, offset = origin,
// range_size = range, tree_size = universe, counter = n.
template <typename T>
struct qdigest : digest_state<T> {
    using base = digest_state<T>;

    explicit qdigest(double compression = 0.01) : base{compression} {}
    qdigest(qdigest&&) noexcept = default;
    qdigest& operator=(qdigest&&) noexcept = default;
    // The copy takes its origin from its minimum (equal to the source's).
    qdigest(const qdigest& other) : base{other.step}
    {
        this->cells = other.cells;
        this->minimum = other.minimum;
        this->maximum = other.maximum;
        this->offset = digest_offset(other.minimum);
        this->range_size = other.range_size;
        this->tree_size = other.tree_size;
        this->counter = other.counter;
    }
    qdigest& operator=(const qdigest& other)
    {
        if (this != &other) {
            qdigest copy{other};
            *this = std::move(copy);
        }
        return *this;
    }
};

struct centroid {
    double mean = 0.0;
    std::uint64_t weight = 1;
    friend bool operator==(const centroid&, const centroid&) = default;
};

// Centroids in ascending order of mean.
struct tdigest_state {
    std::uint32_t compression = 100;
    std::vector<centroid> centroids;
};

// ---------------------------------------------------------------------------
// The union.

using partial_result_variant = std::variant<empty_state,                                     // 0
                                            count_state,                                     // 1
                                            invalid_state,                                   // 2
                                            data_point<shared_bytes>,                        // 3 blob
                                            data_point<double>,                              // 4
                                            data_point<std::int64_t>,                        // 5
                                            data_point<zdr::timespec>,                       // 6
                                            data_point<shared_bytes>,                        // 7 string
                                            data_point<shared_bytes>,                        // 8 symbol's string
                                            count_value<shared_bytes>,                       // 9
                                            count_value<double>,                             // 10
                                            count_double_int64,                              // 11
                                            count_value<shared_bytes>,                       // 12
                                            count_value<shared_bytes>,                       // 13 symbol's string
                                            count_value<zdr::timespec>,                      // 14
                                            adjacent_count_record<shared_bytes>,             // 15
                                            adjacent_count_record<double>,                   // 16
                                            adjacent_count_record<std::int64_t>,             // 17
                                            adjacent_count_record<zdr::timespec>,            // 18
                                            abs_changes_record<double>,                      // 19
                                            abs_changes_record<std::int64_t>,                // 20
                                            geometric_mean_state,                            // 21
                                            spread_record<double>,                           // 22
                                            spread_record<std::int64_t>,                     // 23
                                            power_sums<2>,                                   // 24
                                            power_sums<3>,                                   // 25
                                            power_sums<4>,                                   // 26
                                            value_counts<shared_bytes>,                      // 27
                                            value_counts<double>,                            // 28
                                            value_counts<std::int64_t>,                      // 29
                                            value_counts<zdr::timespec>,                     // 30
                                            array_state<double>,                             // 31
                                            array_state<std::int64_t>,                       // 32
                                            array_state<zdr::timespec>,                      // 33
                                            array_state<std::shared_ptr<const zdr::buffer>>, // 34
                                            array_state<string_result>,                      // 35
                                            array_state<zdr::slice>,                         // 36
                                            qdigest<std::int64_t>,                           // 37
                                            qdigest<double>,                                 // 38
                                            tdigest_state>;                                  // 39

inline constexpr std::size_t partial_result_alternatives = std::variant_size_v<partial_result_variant>;
static_assert(partial_result_alternatives == 40);

// Alternative indexes by name.
namespace alt {
inline constexpr std::size_t empty = 0, count = 1, invalid = 2;
inline constexpr std::size_t blob_point = 3, double_point = 4, int64_point = 5, timestamp_point = 6, string_point = 7,
                             symbol_point = 8;
inline constexpr std::size_t count_bytes = 9, count_double = 10, count_double_int64 = 11, count_bytes_other = 12,
                             count_symbol = 13, count_timestamp = 14;
inline constexpr std::size_t adjacent_bytes = 15, adjacent_double = 16, adjacent_int64 = 17, adjacent_timestamp = 18;
inline constexpr std::size_t abs_changes_double = 19, abs_changes_int64 = 20, geometric_mean = 21;
inline constexpr std::size_t spread_double = 22, spread_int64 = 23;
inline constexpr std::size_t variance = 24, skewness = 25, kurtosis = 26;
inline constexpr std::size_t counts_bytes = 27, counts_double = 28, counts_int64 = 29, counts_timestamp = 30;
inline constexpr std::size_t array_double = 31, array_int64 = 32, array_timestamp = 33, array_bytes = 34,
                             array_strings = 35, array_other = 36;
inline constexpr std::size_t qdigest_int64 = 37, qdigest_double = 38, tdigest = 39;
} // namespace alt

class partial_result : public partial_result_variant {
public:
    using partial_result_variant::partial_result_variant;
    using partial_result_variant::operator=;

    partial_result() noexcept = default;

    // The alternative index as it travels: 0 to 39, or 255 while valueless.
    [[nodiscard]] std::uint8_t tag() const noexcept
    {
        return valueless_by_exception() ? 255 : static_cast<std::uint8_t>(index());
    }

    [[nodiscard]] partial_result_variant& as_variant() noexcept { return *this; }
    [[nodiscard]] const partial_result_variant& as_variant() const noexcept { return *this; }

    // Back to the empty alternative.
    void clear() noexcept { emplace<0>(); }
};

// A result holding alternative I built from `args`.
template <std::size_t I, typename... Args>
[[nodiscard]] partial_result make_partial(Args&&... args)
{
    return partial_result{std::in_place_index<I>, std::forward<Args>(args)...};
}

[[nodiscard]] inline partial_result make_invalid() noexcept
{
    return partial_result{std::in_place_index<alt::invalid>};
}

// The payload of alternative I; std::bad_variant_access when another is held.
template <std::size_t I>
[[nodiscard]] decltype(auto) payload(partial_result& r)
{
    return std::get<I>(r.as_variant());
}
template <std::size_t I>
[[nodiscard]] decltype(auto) payload(const partial_result& r)
{
    return std::get<I>(r.as_variant());
}

// ---------------------------------------------------------------------------
// Queries.

// True for alternatives 3 to 8.
[[nodiscard]] bool partial_result_is_data_point(const partial_result& r) noexcept;

// Two data points of the same alternative whose values are equal (timestamps
// and counts ignored): doubles by == (a NaN is never equal), int64 and
// timestamps exactly, byte strings by content (two null handles are equal, a
// null and a present one are not). False for every other pair.
[[nodiscard]] bool same_data_point(const partial_result& a, const partial_result& b) noexcept;

// Whether the result may stand for an aggregation of kind `t`.
[[nodiscard]] bool partial_result_accepts(const partial_result& r, zdr::aggregation_type t) noexcept;

// The number of rows the result stands for: 0 for empty, the count of
// counted records and data points, the total of a map's counts, the number
// of array values, a digest's n, the sum of a t-digest's weights (wrapping).
// The invalid alternative stands for no number of rows: 0.
[[nodiscard]] std::int64_t partial_result_value_count(const partial_result& r) noexcept;

// The record's timestamp for data points and array records; the null
// timestamp for every other alternative.
[[nodiscard]] zdr::timespec partial_result_timestamp(const partial_result& r) noexcept;

// The total of a value-to-count map's counts (wrapping).
template <typename K>
[[nodiscard]] std::int64_t value_counts_total(const value_counts<K>& m) noexcept
{
    std::uint64_t total = 0;
    for (const auto& [k, n] : m) total += static_cast<std::uint64_t>(n);
    return static_cast<std::int64_t>(total);
}

// The sum of a t-digest's weights (wrapping).
[[nodiscard]] std::uint64_t tdigest_total_weight(const tdigest_state& t) noexcept;

} // namespace zdr::aggregation

namespace zdr::query {
using selection_state = aggregation::data_point<double>;
using count_value_state = aggregation::count_value<double>;
using adjacent_count_state = aggregation::adjacent_count_record<double>;
using abs_changes_state = aggregation::abs_changes_record<double>;
using geometric_mean_state = aggregation::geometric_mean_state;
using spread_state = aggregation::spread_record<double>;
using variance_state = aggregation::power_sums<2>;
using skewness_state = aggregation::power_sums<3>;
using power_sums_state = aggregation::power_sums<4>;
using value_counts_state = aggregation::value_counts<double>;
using int64_qdigest_state = aggregation::qdigest<std::int64_t>;
using qdigest_state = aggregation::qdigest<double>;
} // namespace zdr::query
