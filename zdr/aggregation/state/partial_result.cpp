/*
 * Answers questions about a partial result without changing it: whether two points hold the same
 * value, whether a state fits an aggregation kind, how many values it stands for and which
 * timestamp it carries. It also builds the shared byte buffers and hashes them as keys. Several
 * functions test ranges of the variant index, so they depend on the point alternatives, and
 * likewise the array alternatives, staying next to each other in the variant.
 * partial_result_accepts settles the general states itself and leaves the others to kernel_builds,
 * using the kernel from the kind's record.
 */
#include "zdr/aggregation/state/partial_result.hpp"

#include <cstring>
#include <string_view>

#include "zdr/aggregation/state/aggregation_records.hpp"

namespace zdr::aggregation {

shared_bytes make_shared_bytes(const void* p, std::size_t n)
{
    shared_bytes b = zdr::make_shared_buffer();
    // With n of 0 the pointer is not used and may be null. The result is then an empty buffer, not
    // a null handle, and blob_values_equal treats those two as different.
    if (n != 0) b->append(p, n);
    return b;
}

shared_bytes make_shared_bytes(std::string_view text) { return make_shared_bytes(text.data(), text.size()); }

std::size_t value_key_hash::operator()(const shared_bytes& b) const noexcept
{
    // A null handle gets a fixed hash of its own. An empty buffer skips the loop and keeps the
    // starting value, so the two hash differently.
    if (!b) return 0x5bd1e995u;
    // FNV-1a over the bytes.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t c : b->span()) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return static_cast<std::size_t>(h);
}

std::uint64_t tdigest_total_weight(const tdigest_state& t) noexcept
{
    // The sum is unsigned and wraps if the weights exceed 64 bits.
    std::uint64_t total = 0;
    for (const centroid& c : t.centroids) total += c.weight;
    return total;
}

bool partial_result_is_data_point(const partial_result& r) noexcept
{
    const std::size_t i = r.index();
    // Relies on the six point alternatives being contiguous, from blob_point to symbol_point.
    return i >= alt::blob_point && i <= alt::symbol_point;
}

// Only the alternative and the value are compared. Timestamp and count play no part, so points
// taken at different times can be the same.
bool same_data_point(const partial_result& a, const partial_result& b) noexcept
{
    if (a.index() != b.index()) return false;
    switch (a.index()) {
    // The literal indices 3 to 8 have to stay in step with the alt constants of their case labels;
    // reordering the variant means changing both.
    case alt::blob_point: return blob_values_equal(payload<3>(a).value, payload<3>(b).value);
    // Plain floating-point equality: a NaN differs even from itself, while 0.0 and -0.0 are equal.
    case alt::double_point: return payload<4>(a).value == payload<4>(b).value;
    case alt::int64_point: return payload<5>(a).value == payload<5>(b).value;
    case alt::timestamp_point: return payload<6>(a).value == payload<6>(b).value;
    case alt::string_point: return blob_values_equal(payload<7>(a).value, payload<7>(b).value);
    case alt::symbol_point: return blob_values_equal(payload<8>(a).value, payload<8>(b).value);
    // States that are not points never compare as the same, not even two empty ones.
    default: return false;
    }
}

namespace {

// Whether kernel `k` builds states of alternative `index`. A switch over the
// kernels without a default, so that a new kernel cannot be left out.
bool kernel_builds(aggregation_kernel k, std::size_t index) noexcept
{
    switch (k) {
    case aggregation_kernel::first:
    case aggregation_kernel::last:
    case aggregation_kernel::min:
    case aggregation_kernel::max:
    case aggregation_kernel::abs_min:
    case aggregation_kernel::abs_max:
    // These kernels keep a single data point, so each of the six point types is possible.
    case aggregation_kernel::none:
        switch (index) {
        case alt::blob_point:
        case alt::double_point:
        case alt::int64_point:
        case alt::timestamp_point:
        case alt::string_point:
        case alt::symbol_point: return true;
        default: return false;
        }
    case aggregation_kernel::harmonic_mean: return index == alt::count_double;
    case aggregation_kernel::sum:
    case aggregation_kernel::sum_of_squares:
    case aggregation_kernel::product:
    // Unlike the harmonic mean, these may also come as count_double_int64, which carries an
    // integer value beside the double.
    case aggregation_kernel::sum_of_abs: return index == alt::count_double || index == alt::count_double_int64;
    case aggregation_kernel::adjacent_count:
        // One alternative for each value type the kernel can run over.
        return index == alt::adjacent_bytes || index == alt::adjacent_double || index == alt::adjacent_int64 ||
               index == alt::adjacent_timestamp;
    case aggregation_kernel::sum_of_abs_changes:
        return index == alt::abs_changes_double || index == alt::abs_changes_int64;
    case aggregation_kernel::geometric_mean: return index == alt::geometric_mean;
    case aggregation_kernel::spread: return index == alt::spread_double || index == alt::spread_int64;
    case aggregation_kernel::variance: return index == alt::variance;
    case aggregation_kernel::skewness: return index == alt::skewness;
    case aggregation_kernel::kurtosis: return index == alt::kurtosis;
    case aggregation_kernel::value_counts:
        return index == alt::counts_bytes || index == alt::counts_double || index == alt::counts_int64 ||
               index == alt::counts_timestamp;
    case aggregation_kernel::array_accum:
        return index == alt::array_double || index == alt::array_int64 || index == alt::array_timestamp ||
               index == alt::array_bytes || index == alt::array_strings || index == alt::array_other;
    case aggregation_kernel::qdigest: return index == alt::qdigest_int64 || index == alt::qdigest_double;
    case aggregation_kernel::tdigest: return index == alt::tdigest;
    // Neither kernel has a state of its own here. A bare count is still accepted, because
    // partial_result_accepts handles it before asking this function.
    case aggregation_kernel::count:
    case aggregation_kernel::two_columns: return false;
    }
    // Reached only when k holds a value that is no enumerator.
    return false;
}

} // namespace

// The states every kind may stand for (nothing seen, a bare count, a state
// that cannot be merged); any other state stands for the kinds whose kernel
// builds it.
bool partial_result_accepts(const partial_result& r, zdr::aggregation_type t) noexcept
{
    // Decided before the record lookup, so these states are accepted even for a value of t that
    // names no kind.
    switch (r.index()) {
    case alt::empty:
    case alt::count:
    case alt::invalid:
    case alt::count_bytes:
    case alt::count_bytes_other:
    case alt::count_symbol:
    case alt::count_timestamp: return true;
    default: break;
    }
    const aggregation_record* record = find_aggregation_record(t);
    // A kind without a record accepts no further state; the null test has to come first.
    return record != nullptr && kernel_builds(record->kernel, r.index());
}

namespace {

// Gives the number of input values behind each alternative, mostly from the count the state keeps.
// There is no catch-all overload, so an alternative that none of these takes fails to compile
// instead of being counted wrongly.
struct value_count_visitor {
    std::int64_t operator()(const empty_state&) const noexcept { return 0; }
    std::int64_t operator()(const invalid_state&) const noexcept { return 0; }
    std::int64_t operator()(const count_state& s) const noexcept { return s.count; }
    template <typename T>
    std::int64_t operator()(const data_point<T>& s) const noexcept
    {
        return s.count;
    }
    template <typename T>
    std::int64_t operator()(const count_value<T>& s) const noexcept
    {
        return s.count;
    }
    std::int64_t operator()(const count_double_int64& s) const noexcept { return s.count; }
    template <typename T>
    std::int64_t operator()(const adjacent_count_record<T>& s) const noexcept
    {
        return s.count;
    }
    template <typename T>
    std::int64_t operator()(const abs_changes_record<T>& s) const noexcept
    {
        return s.count;
    }
    std::int64_t operator()(const geometric_mean_state& s) const noexcept { return s.count; }
    template <typename T>
    std::int64_t operator()(const spread_record<T>& s) const noexcept
    {
        return s.count;
    }
    template <std::size_t N>
    std::int64_t operator()(const power_sums<N>& s) const noexcept
    {
        return s.count;
    }
    template <typename K>
    std::int64_t operator()(const value_counts<K>& m) const noexcept
    {
        return value_counts_total(m);
    }
    template <typename T>
    std::int64_t operator()(const array_state<T>& s) const noexcept
    {
        // The array state has no separate counter; its length is the count, and a missing vector
        // counts as 0.
        return s.values ? static_cast<std::int64_t>(s.values->size()) : 0;
    }
    template <typename T>
    std::int64_t operator()(const qdigest<T>& d) const noexcept
    {
        return static_cast<std::int64_t>(d.counter);
    }
    std::int64_t operator()(const tdigest_state& t) const noexcept
    {
        // A centroid stands for as many values as its weight, so the weights are added up on every
        // call.
        return static_cast<std::int64_t>(tdigest_total_weight(t));
    }
};

} // namespace

std::int64_t partial_result_value_count(const partial_result& r) noexcept
{
    // std::visit throws on a valueless variant, and an exception leaving this noexcept function
    // would end the program.
    if (r.valueless_by_exception()) return 0;
    return std::visit(value_count_visitor{}, r.as_variant());
}

zdr::timespec partial_result_timestamp(const partial_result& r) noexcept
{
    const std::size_t i = r.index();
    // The index decides at run time which states have a timestamp to report. The compile-time test
    // inside is still needed, since std::visit instantiates the lambda for every alternative,
    // including those without such a member.
    if (i >= alt::blob_point && i <= alt::symbol_point)
        return std::visit(
            [](const auto& s) -> zdr::timespec {
                if constexpr (requires {
                                  s.timestamp;
                                  s.value;
                                  s.count;
                              })
                    return s.timestamp;
                else
                    return zdr::null_timespec;
            },
            r.as_variant());
    if (i >= alt::array_double && i <= alt::array_other)
        return std::visit(
            [](const auto& s) -> zdr::timespec {
                // Array states are recognised by having a timestamp together with values.
                if constexpr (requires {
                                  s.timestamp;
                                  s.values;
                              })
                    return s.timestamp;
                else
                    return zdr::null_timespec;
            },
            r.as_variant());
    // Other states report the null timestamp, including the adjacent-count and absolute-change
    // records, although these have a timestamp field.
    return zdr::null_timespec;
}

} // namespace zdr::aggregation
