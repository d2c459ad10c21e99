/*
 * Moves a result column onto another ascending list of timestamps, filling the new rows from the
 * column's non-null ones. The two resample functions settle the output timeline and call rebuild,
 * which prepares null rows and passes them through fill_values to as_of_walk. The walk advances
 * through source and output together and takes the formula for a row between two sources as a
 * callable, so the methods share one treatment of exact hits, duplicates and both ends. It never
 * steps back, hence the need for ascending input. timeline_union stands apart and merges bare
 * timestamp lists.
 */
#include "zdr/query_results/operations/asof_fill.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include <boost/math/interpolators/barycentric_rational.hpp>
#include <boost/math/interpolators/cubic_hermite.hpp>

#include "zdr/sys/result_code.hpp"

namespace zdr::query {

namespace asof_fill_detail {

// Seconds as a double, the nanoseconds divided first.
[[nodiscard]] inline double abscissa(const zdr::timespec& t) noexcept
{
    // Near 1.7e9 seconds a double moves in steps of 2^-22 s, about 238 ns, so finer differences
    // round away here. The walk compares the timespecs themselves and keeps full precision.
    return static_cast<double>(t.tv_nsec) / 1e9 + static_cast<double>(t.tv_sec);
}

// With equal signs b - a cannot overflow, so one fused step is used and its result is held at b,
// which rounding might otherwise pass. With opposite signs or a zero, the weighted sum avoids
// forming that difference: -2 and 4 at t = 0.5 give -1 + 2 = 1.
[[nodiscard]] double lerp(double a, double b, double t) noexcept
{
    if (std::isnan(a) || std::isnan(b) || std::isnan(t)) return std::numeric_limits<double>::quiet_NaN();
    if (a != 0 && b != 0 && std::signbit(a) == std::signbit(b)) {
        if (t == 1) return b;
        const double x = std::fma(t, b - a, a);
        return a < b ? std::min(x, b) : std::max(x, b);
    }
    return (1 - t) * a + t * b;
}

// An interpolated double stored in a column of `V`.
template <typename V>
[[nodiscard]] V store_value(double x) noexcept
{
    if constexpr (std::is_same_v<V, std::int64_t>) {
        // 2^63 itself is out of range, and so is -2^63: that is the null int64.
        constexpr double limit = 9223372036854775808.0;
        // Has to precede the cast: converting a NaN, an infinity or an out-of-range double to
        // int64 is undefined in C++.
        if (!std::isfinite(x)) return 0;
        const double r = std::round(x);
        if (r >= limit || r <= -limit) return 0;
        return static_cast<std::int64_t>(r);
    } else {
        return std::isnan(x) ? std::numeric_limits<double>::quiet_NaN() : x;
    }
}

// The non-null rows of a column's storage, walked forward.
template <typename V>
struct source_rows {
    const zdr::timespec* times;
    const V* values;
    std::size_t count;

    // Returns i itself if that row is non-null, and count when none is left, so callers compare
    // the result with count before indexing.
    [[nodiscard]] std::size_t next_from(std::size_t i) const noexcept
    {
        while (i < count && is_null_value(values[i])) ++i;
        return i;
    }
};

// The as-of walk: `between(prev, next, r)` gives the value of output row r
// strictly between source rows prev and next.
template <typename V, typename Between>
void as_of_walk(const source_rows<V>& src, const zdr::timespec* out_times, V* out, std::size_t n, int direction,
                Between&& between)
{
    std::size_t prev = src.next_from(0);
    // Without a non-null source row the output keeps the nulls it was prefilled with, whatever the
    // direction.
    if (prev >= src.count) return;
    std::size_t next = src.next_from(prev + 1);
    std::size_t r = 0;
    while (r < n && out_times[r] < src.times[prev]) ++r;
    if ((direction & 2) != 0)
        for (std::size_t k = 0; k < r; ++k) out[k] = src.values[prev];
    for (; r < n; ++r) {
        const zdr::timespec& at = out_times[r];
        // Advancing requires prev to lie before the output row. Otherwise a run of equal source
        // timestamps would be skipped to its last row instead of being handed out one by one.
        while (src.times[prev] < at && next < src.count && !(at < src.times[next])) {
            prev = next;
            next = src.next_from(next + 1);
        }
        if (next >= src.count) {
            // No non-null row follows prev, so there is nothing to interpolate towards: an exact
            // hit is still copied, and the first later row ends the loop and leaves the tail to
            // the direction bit.
            if (!(src.times[prev] == at)) break;
            out[r] = src.values[prev];
        } else if (!(src.times[prev] == at)) {
            // Here prev lies strictly before the output row and next strictly after it, so the
            // callable is never asked for a time outside the source range.
            out[r] = between(prev, next, r);
        } else {
            out[r] = src.values[prev];
            // Steps to the next duplicate for the next output row. Source rows 5, 5, 8 with values
            // a, b, c and output rows 5, 5, 5 give a, b, b.
            if (src.times[next] == src.times[prev]) {
                prev = next;
                next = src.next_from(next + 1);
            }
        }
    }
    if (r < n && (direction & 1) != 0)
        for (; r < n; ++r) out[r] = src.values[prev];
}

// The distinct points (the first row of each run of equal timestamps).
template <typename V>
void distinct_points(const source_rows<V>& src, std::vector<double>& x, std::vector<double>& y)
{
    x.reserve(src.count);
    y.reserve(src.count);
    bool any = false;
    zdr::timespec last{};
    for (std::size_t i = src.next_from(0); i < src.count; i = src.next_from(i + 1)) {
        // The interpolators need strictly increasing abscissas. As rows ascend, comparing with the
        // last kept timestamp finds every repeat.
        if (any && src.times[i] == last) continue;
        any = true;
        last = src.times[i];
        x.push_back(abscissa(src.times[i]));
        y.push_back(static_cast<double>(src.values[i]));
    }
}

template <typename V>
void fill_numeric(const source_rows<V>& src, const zdr::timespec* ot, V* out, std::size_t n, asof_fill_rule rule)
{
    // The fraction of the way from source row p to q: sources at 10 s and 20 s with an output row
    // at 15 s give 5 / 10 = 0.5.
    const auto t_of = [&](std::size_t p, std::size_t q, std::size_t r) {
        const double xp = abscissa(src.times[p]);
        return (abscissa(ot[r]) - xp) / (abscissa(src.times[q]) - xp);
    };
    switch (static_cast<asof_method>(rule.method)) {
    case asof_method::constant:
        // Values are copied without passing through double, so an int64 beyond 2^53 keeps all its
        // digits.
        as_of_walk(src, ot, out, n, rule.direction,
                   [&](std::size_t p, std::size_t, std::size_t) { return src.values[p]; });
        return;
    case asof_method::linear:
        as_of_walk(src, ot, out, n, rule.direction, [&](std::size_t p, std::size_t q, std::size_t r) {
            return store_value<V>(
                lerp(static_cast<double>(src.values[p]), static_cast<double>(src.values[q]), t_of(p, q, r)));
        });
        return;
    case asof_method::logarithmic:
        as_of_walk(src, ot, out, n, rule.direction, [&](std::size_t p, std::size_t q, std::size_t r) {
            // Interpolates the logarithms and converts back, so 1 and 100 give about 10 halfway. A
            // negative source value has a NaN logarithm, which store_value turns into 0 for int64
            // and null for double.
            const double a = std::log(static_cast<double>(src.values[p]));
            const double b = std::log(static_cast<double>(src.values[q]));
            return store_value<V>(std::exp(lerp(a, b, t_of(p, q, r))));
        });
        return;
    case asof_method::cubic: {
        std::vector<double> x, y;
        distinct_points(src, x, y);
        const std::size_t m = x.size();
        if (m < 2)
            throw api_exception{zdr_e_invalid_argument,
                                std::string{"CUBIC interpolation needs at least two distinct points in every column."}};
        std::vector<double> slopes(m);
        const double secant = (y[m - 1] - y[0]) / (x[m - 1] - x[0]);
        // Both ends take the slope of the line from first to last point, inner points that of the
        // line between their neighbours. Points (0,0), (1,1), (2,4), (3,9) get slopes 3, 2, 4, 3.
        slopes[0] = secant;
        slopes[m - 1] = secant;
        for (std::size_t i = 1; i + 1 < m; ++i) slopes[i] = (y[i + 1] - y[i - 1]) / (x[i + 1] - x[i - 1]);
        // Takes over x and y, so the slopes must be finished before this.
        const boost::math::interpolators::cubic_hermite<std::vector<double>> spline(std::move(x), std::move(y),
                                                                                    std::move(slopes));
        as_of_walk(src, ot, out, n, rule.direction,
                   [&](std::size_t, std::size_t, std::size_t r) { return store_value<V>(spline(abscissa(ot[r]))); });
        return;
    }
    default: {
        std::vector<double> x, y;
        distinct_points(src, x, y);
        // The order must stay below the number of points: two points give 1, three give 2, four or
        // more give 3.
        const std::size_t order = std::min<std::size_t>(x.size(), 4) - 1;
        const boost::math::interpolators::barycentric_rational<double> rational(std::move(x), std::move(y), order);
        as_of_walk(src, ot, out, n, rule.direction,
                   [&](std::size_t, std::size_t, std::size_t r) { return store_value<V>(rational(abscissa(ot[r]))); });
        return;
    }
    }
}

template <typename V>
void fill_values(const timestamped_values<V>& source, const zdr::timespec* ot, V* out, std::size_t n,
                 asof_fill_rule rule)
{
    const source_rows<V> src{source.timestamps.data(), source.values.data(), source.values.size()};
    if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, double>) {
        fill_numeric(src, ot, out, n, rule);
    } else {
        // These kinds ignore the method but still follow the direction bits and the handling of
        // duplicates.
        as_of_walk(src, ot, out, n, rule.direction,
                   [&](std::size_t p, std::size_t, std::size_t) { return src.values[p]; });
    }
}

// Builds the new storage over `times` from `source` and puts it in place.
template <typename V>
void rebuild(timestamped_column& column, timestamped_values<V>& source, row_times times, asof_fill_rule rule)
{
    timestamped_values<V> made;
    const std::size_t n = times.size();
    // The walk writes only the rows it can fill, so the rest must already be null.
    made.values.assign(n, null_storage_value<V>());
    made.timestamps = std::move(times);
    const zdr::timespec* out_times = std::as_const(made.timestamps).data();
    fill_values(source, out_times, made.values.data(), n, rule);
    // source refers to the storage inside column.values, so it may be replaced only once filling
    // is done. Anything thrown earlier leaves the column untouched.
    column.values = std::move(made);
    column.states.clear();
    column.aggregation = no_aggregation;
}

// Multiset union of two ascending sequences.
void merge_union(const zdr::timespec* a, std::size_t na, const zdr::timespec* b, std::size_t nb,
                 row_times::vector_type& out)
{
    out.reserve(na + nb);
    std::size_t i = 0, j = 0;
    while (i < na && j < nb) {
        if (a[i] < b[j]) {
            out.push_back(a[i++]);
        } else if (b[j] < a[i]) {
            out.push_back(b[j++]);
        } else {
            // One entry from each side is paired off, so 1, 1, 2 with 1, 3 gives 1, 1, 2, 3.
            out.push_back(a[i]);
            ++i;
            ++j;
        }
    }
    out.insert(out.end(), a + i, a + na);
    out.insert(out.end(), b + j, b + nb);
}

} // namespace asof_fill_detail

void resample_column(timestamped_column& column, const row_times& target, asof_fill_rule rule)
{
    using namespace asof_fill_detail;
    // Returns before any interpolator is built, so cubic does not complain about too few points
    // here.
    if (target.empty()) {
        column.clear();
        column.states.clear();
        column.aggregation = no_aggregation;
        return;
    }
    std::visit([&](auto& store) { rebuild(column, store, target, rule); }, column.values);
}

void resample_column_union(timestamped_column& column, std::span<const zdr::timespec> target, asof_fill_rule rule)
{
    using namespace asof_fill_detail;
    if (target.empty()) return;
    std::visit(
        [&](auto& store) {
            row_times::vector_type times;
            const row_times& own = std::as_const(store.timestamps);
            // The column's null rows contribute their timestamps too, and are then filled like any
            // other output row.
            merge_union(own.data(), own.size(), target.data(), target.size(), times);
            rebuild(column, store, row_times(std::move(times)), rule);
        },
        column.values);
}

void timeline_union(std::vector<zdr::timespec>& a, std::span<const zdr::timespec> b)
{
    if (a.empty()) {
        // Skips assigning a vector from its own storage.
        if (a.data() != b.data()) a.assign(b.begin(), b.end());
        return;
    }
    if (b.empty()) return;
    // The ranges do not overlap, so no timestamp is shared and a plain merge already is the union.
    if (a.back() < b.front() || b.back() < a.front()) {
        const auto middle = static_cast<std::ptrdiff_t>(a.size());
        a.insert(a.end(), b.begin(), b.end());
        std::inplace_merge(a.begin(), a.begin() + middle, a.end());
        return;
    }
    if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin())) return;
    std::vector<zdr::timespec> out;
    out.reserve(a.size() + b.size());
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] < b[j]) {
            out.push_back(a[i++]);
        } else if (b[j] < a[i]) {
            out.push_back(b[j++]);
        } else {
            const zdr::timespec v = a[i];
            std::size_t ra = 0, rb = 0;
            while (i < a.size() && a[i] == v) ++i, ++ra;
            while (j < b.size() && b[j] == v) ++j, ++rb;
            // A run of three in a and two in b gives three entries.
            out.insert(out.end(), std::max(ra, rb), v);
        }
    }
    out.insert(out.end(), a.begin() + static_cast<std::ptrdiff_t>(i), a.end());
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(j), b.end());
    a = std::move(out);
}

} // namespace zdr::query
