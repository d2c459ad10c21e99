/*
 * Reduces two columns to a statistic, as one value for plain columns or one per row for array
 * columns. apply_two_column_statistic picks the case from the two storages, turns the values into
 * doubles with NaN for nulls, and calls the statistic it was given. Covariance, correlation and
 * slope first drop pairs with a NaN on either side, while the time-weighted average walks over NaN
 * values itself. To make that average cover a time range, extend_time_weighted_series has to
 * change both columns before the statistic is applied.
 */
#include "zdr/query/evaluation/expression/two_column_statistics.hpp"

#include <cmath>
#include <limits>
#include <type_traits>
#include <variant>

#include "zdr/sys/result_code.hpp"

// The hash is used header-only: no library beside the header is linked.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace zdr::query {

// The sum is exact and only the conversion rounds: for times around 1.7 * 10^9 seconds
// neighbouring doubles lie about a quarter of a microsecond apart, so finer differences vanish.
double seconds_since_epoch(const zdr::timespec& t) noexcept
{
    // In 128 bits: past 2262 the nanoseconds since the epoch do not fit 64.
    return static_cast<double>(static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec) / 1e9;
}

// A double keeps 53 significant bits of the 64-bit hash, so different bytes can, rarely, give the
// same double.
double hashed_bytes(const void* data, std::size_t size) noexcept
{
    return static_cast<double>(XXH3_64bits(size == 0 ? nullptr : data, size));
}

namespace two_column_statistics_detail {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

double bytes_of(const buffer_handle& b) noexcept
{
    return b ? hashed_bytes(b->data(), b->size()) : hashed_bytes(nullptr, 0);
}
// The length counts only beside a non-null pointer; a null string hashes as no bytes whatever its
// length field holds.
double bytes_of(const zdr_string_t& s) noexcept { return hashed_bytes(s.data, s.data == nullptr ? 0 : s.length); }
double bytes_of(const zdr_blob_t& b) noexcept
{
    return hashed_bytes(b.content, b.content == nullptr ? 0 : b.content_length);
}

// Nulls become NaN: the smallest int64 and the null timestamp are no values.
// Texts and blobs become the hash of their bytes (a null one, which is
// empty, that of no bytes): equal values are equal doubles.
template <class V>
void to_doubles(std::span<const V> values, std::vector<double>& out)
{
    // The same vector serves row after row, so a span over its earlier contents is no longer valid
    // after this call.
    out.clear();
    out.reserve(values.size());
    for (const V& v : values) {
        // The null markers must be tested before conversion, as they would otherwise enter the
        // sums as ordinary, huge numbers. Other int64 values beyond 2^53 may be rounded.
        if constexpr (std::is_same_v<V, zdr::timespec>)
            out.push_back(zdr::is_null(v) ? nan : seconds_since_epoch(v));
        else if constexpr (std::is_same_v<V, std::int64_t>)
            out.push_back(v == std::numeric_limits<std::int64_t>::min() ? nan : static_cast<double>(v));
        else
            out.push_back(bytes_of(v));
    }
}

// The pairs where neither side is NaN (a null on either side leaves the pair
// out, as a missing value); the spans as given when none is.
struct complete_pairs {
    // x and y may view x_ and y_, so they are valid only while this object lives, and in a copy
    // they would still view the source's vectors.
    std::vector<double> x_, y_;
    std::span<const double> x, y;

    complete_pairs(std::span<const double> a, std::span<const double> b) : x{a}, y{b}
    {
        // Unequal lengths are left as given; the statistics compare the sizes afterwards and
        // return NaN.
        if (a.size() != b.size()) return;
        bool any = false;
        for (std::size_t i = 0; i < a.size() && !any; ++i) any = std::isnan(a[i]) || std::isnan(b[i]);
        if (!any) return;
        // Pairs are dropped whole, which keeps the rest aligned: {1, NaN, 3} with {4, 5, NaN}
        // leaves {1} and {4}.
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (std::isnan(a[i]) || std::isnan(b[i])) continue;
            x_.push_back(a[i]);
            y_.push_back(b[i]);
        }
        // Set only after the last push_back, since a growing vector moves its elements.
        x = x_;
        y = y_;
    }
};

// The doubles of a plain store; a double store is used in place.
template <class Store>
std::span<const double> plain_doubles(const Store& store, std::vector<double>& scratch)
{
    using V = typename Store::value_type;
    if constexpr (std::is_same_v<V, double>) {
        // The span views the store itself here and the scratch vector in the other branch, so both
        // must outlive its use.
        return {store.values.data(), store.values.size()};
    } else {
        to_doubles(std::span<const V>{store.values.data(), store.values.size()}, scratch);
        return scratch;
    }
}

template <class T>
struct is_array_store : std::false_type {};

// The doubles of one row's array; false when the row has none.
template <class Handle>
bool row_doubles(const Handle& handle, std::vector<double>& scratch, std::span<const double>& out)
{
    // Only a missing array counts as none. An empty one returns true with an empty span, from
    // which the statistics of this file make NaN.
    if (!handle) return false;
    using E = std::remove_cvref_t<decltype((*handle)[0])>;
    if constexpr (std::is_same_v<E, double>) {
        out = {handle->data(), handle->size()};
    } else {
        to_doubles(std::span<const E>{handle->data(), handle->size()}, scratch);
        out = scratch;
    }
    return true;
}

// Stores with one value per row. Whatever is not listed here is treated by
// apply_two_column_statistic as holding an array handle per row.
template <class Store>
constexpr bool plain_store =
    std::is_same_v<typename Store::value_type, std::int64_t> || std::is_same_v<typename Store::value_type, double> ||
    std::is_same_v<typename Store::value_type, zdr::timespec> ||
    std::is_same_v<typename Store::value_type, buffer_handle>;

} // namespace two_column_statistics_detail

// Population covariance (divided by n) in a single pass, updated from the running means. For {1,
// 2, 3} and {2, 4, 6} cov goes 0, then (3 - 4) * (1.5 - 2) / 1 = 0.5, then (4 - 6) * (2 - 3) / 2 +
// 0.5 * 2 / 3 = 1.333. One pair alone gives 0.
double series_covariance(std::span<const double> first, std::span<const double> second) noexcept
{
    const two_column_statistics_detail::complete_pairs pairs{first, second};
    const std::span<const double> x = pairs.x, y = pairs.y;
    if (x.size() != y.size() || x.empty()) return two_column_statistics_detail::nan;
    double sx = 0, sy = 0, cov = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double k = static_cast<double>(i + 1);
        sx += x[i];
        sy += y[i];
        // Skipped for the first pair, where k - 1 is 0.
        if (i > 0) cov = (sy / k - y[i]) * (sx / k - x[i]) / (k - 1) + cov * (k - 1) / k;
    }
    return cov;
}

// Keeps running means, population variances and the covariance in one pass. For {1, 2} and {2, 4}
// it ends with vx = 0.25, vy = 1 and c = 0.5, giving 0.5 / (1 * 0.5) = 1.
double series_correlation(std::span<const double> first, std::span<const double> second) noexcept
{
    const two_column_statistics_detail::complete_pairs pairs{first, second};
    const std::span<const double> x = pairs.x, y = pairs.y;
    if (x.size() != y.size() || x.empty()) return two_column_statistics_detail::nan;
    double mx = 0, my = 0, vx = 0, vy = 0, c = 0, sy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double k = static_cast<double>(i + 1);
        sy += y[i];
        mx = (mx * (k - 1) + x[i]) / k;
        if (i > 0) {
            vx = (x[i] - mx) * (x[i] - mx) / (k - 1) + vx * (k - 1) / k;
            // Needs the means including this pair: mx is already updated, but my is not until
            // below, hence sy / k.
            c = (sy / k - y[i]) * (mx - x[i]) / (k - 1) + c * (k - 1) / k;
        }
        my = (my * (k - 1) + y[i]) / k;
        if (i > 0) vy = vy * (k - 1) / k + (y[i] - my) * (y[i] - my) / (k - 1);
    }
    // A single pair leaves all three at 0, and 0 / 0 gives NaN; unlike series_slope, this does not
    // throw.
    return c / (std::sqrt(vy) * std::sqrt(vx));
}

// Least-squares slope with first as the independent variable. {1, 2, 3} and {2, 4, 6} give cxy = 4
// and cxx = 2, so (4 / 3) / (2 / 3) = 2. Fewer than two complete pairs give NaN, but two or more
// with the same x throw.
double series_slope(std::span<const double> first, std::span<const double> second)
{
    const two_column_statistics_detail::complete_pairs pairs{first, second};
    const std::span<const double> x = pairs.x, y = pairs.y;
    if (x.size() != y.size() || x.size() < 2) return two_column_statistics_detail::nan;
    // Two passes: the means, then the centred sums.
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
    }
    const double mx = sx / n, my = sy / n;
    double cxy = 0, cxx = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        cxy += (x[i] - mx) * (y[i] - my);
        cxx += (x[i] - mx) * (x[i] - mx);
    }
    // Written as a negation so that a NaN sum, which infinite inputs produce, is refused too. Over
    // array columns one such row ends the whole call.
    if (!(cxx > 0))
        throw_api_exception(zdr_e_invalid_argument,
                            "Independent variable has no variance; this breaks linear regression.");
    return (cxy / n) / (cxx / n);
}

// Each value holds until the time of the next non-null one, and the last gets no weight: {10, NaN,
// 20} at {0, 5, 10} gives 10 * 10 / 10 = 10. Times are used in the order given; nothing here sorts
// them.
double series_time_weighted_average(std::span<const double> values, std::span<const double> times) noexcept
{
    if (values.size() != times.size() || values.empty()) return two_column_statistics_detail::nan;
    const std::size_t n = values.size();
    const double span = times[n - 1] - times[0];
    double sum = 0;
    double p = values[0];
    double q = times[0];
    // No value held for any stretch (every value null, or the only value
    // the last one) averages nothing: no value, as an empty range gives,
    // not a zero.
    bool weighted = false;
    for (std::size_t k = 1; k < n; ++k) {
        if (std::isnan(values[k])) continue;
        // Only leading nulls get here: the first real value starts to hold at its own time and the
        // stretch before it adds nothing to the sum.
        if (std::isnan(p)) {
            p = values[k];
            q = times[k];
            continue;
        }
        sum += p * (times[k] - q);
        weighted = true;
        p = values[k];
        q = times[k];
    }
    if (!weighted) return two_column_statistics_detail::nan;
    // The divisor runs from the first to the last time, including stretches without a value. If
    // all times are equal this is 0 / 0, again NaN.
    return sum / span;
}

void apply_two_column_statistic(series_statistic statistic, timestamped_column& out, const timestamped_column& first,
                                const timestamped_column& second)
{
    namespace detail = two_column_statistics_detail;
    std::visit(
        [&](const auto& a, const auto& b) {
            using A = std::remove_cvref_t<decltype(a)>;
            using B = std::remove_cvref_t<decltype(b)>;
            // Two vectors, because both spans are in use at once; array rows reuse them.
            std::vector<double> sa, sb;
            if constexpr (detail::plain_store<A> && detail::plain_store<B>) {
                const double v = statistic(detail::plain_doubles(a, sa), detail::plain_doubles(b, sb));
                out.append_value_at_end(zdr::null_timespec, value_cell::of_double(v));
            } else if constexpr (!detail::plain_store<A> && !detail::plain_store<B>) {
                out.reserve(a.values.size());
                for (std::size_t i = 0; i < a.values.size(); ++i) {
                    std::span<const double> x, y;
                    // The bound is tested before b's row is read. The output follows the first
                    // column's rows and times: rows missing in the second give NaN, and surplus
                    // ones there are ignored.
                    const bool both = i < b.values.size() && detail::row_doubles(a.values[i], sa, x) &&
                                      detail::row_doubles(b.values[i], sb, y);
                    out.append_value_at_end(a.timestamps[i],
                                            value_cell::of_double(both ? statistic(x, y) : detail::nan));
                }
            } else {
                // A plain column beside an array column: only an empty
                // array column has a meaning (no values).
                const bool empty = [&] {
                    if constexpr (detail::plain_store<A>)
                        return b.values.empty();
                    else
                        return a.values.empty();
                }();
                if (!empty)
                    throw_api_exception(zdr_e_incompatible_type,
                                        "A two-column statistic cannot pair plain values with arrays.");
                // The statistic still runs, so the result is one row as for two plain columns; the
                // four statistics above return NaN for it.
                std::span<const double> none;
                double v = 0;
                if constexpr (detail::plain_store<A>)
                    v = statistic(detail::plain_doubles(a, sa), none);
                else
                    v = statistic(none, detail::plain_doubles(b, sb));
                out.append_value_at_end(zdr::null_timespec, value_cell::of_double(v));
            }
        },
        first.values, second.values);
}

// Changes both columns in place, so a caller whose columns are shared must pass copies, as
// statistic_node does.
void extend_time_weighted_series(timestamped_column& values, timestamped_column& times,
                                 std::span<const std::pair<zdr::timespec, zdr::timespec>> ranges)
{
    if (ranges.empty() || values.empty()) return;
    if (times.type != code_of(result_type::timestamp))
        throw_api_exception(zdr_e_incompatible_type,
                            "time_weighted_avg needs a timestamp column as its second operand.");
    // Takes the outer ends only, so the ranges are expected in ascending order; gaps between them
    // are not marked.
    const zdr::timespec begin = ranges.front().first;
    const zdr::timespec end = ranges.back().second;
    std::visit(
        [&](auto& store) {
            using V = typename std::remove_cvref_t<decltype(store)>::value_type;
            if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, double> ||
                          std::is_same_v<V, zdr::timespec>) {
                // The null at the start claims no value before the first row, and the repeated
                // last value holds to the end. {10, 20} at {2, 6} over 0..10 becomes {null, 10,
                // 20, 20} at {0, 2, 6, 10}, averaging (10 * 4 + 20 * 4) / 10 = 12.
                const V last = store.values.back();
                V null_value{};
                if constexpr (std::is_same_v<V, std::int64_t>)
                    null_value = std::numeric_limits<std::int64_t>::min();
                else if constexpr (std::is_same_v<V, double>)
                    null_value = std::numeric_limits<double>::quiet_NaN();
                else
                    null_value = zdr::null_timespec;
                store.values.insert(store.values.begin(), null_value);
                store.timestamps.own().insert(store.timestamps.own().begin(), begin);
                store.values.push_back(last);
                store.timestamps.push_back(end);
            } else {
                throw_api_exception(zdr_e_incompatible_type, "time_weighted_avg needs a numeric first operand.");
            }
        },
        values.values);
    values.states.clear();
    // The times gain the same two rows as the values; with unequal lengths
    // series_time_weighted_average would return NaN.
    auto& t = std::get<timestamp_values>(times.values);
    t.values.insert(t.values.begin(), begin);
    t.timestamps.own().insert(t.timestamps.own().begin(), begin);
    t.values.push_back(end);
    t.timestamps.push_back(end);
    times.states.clear();
}

} // namespace zdr::query
