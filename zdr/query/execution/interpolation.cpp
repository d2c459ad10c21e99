/*
 * Fills the null rows of a result column from the known rows around them. For int64 and double
 * storage, interpolate_column first fits a curve to the known rows; fill_walk then makes one
 * forward pass and calls back for rows strictly between two known ones. interpolate_between picks
 * the formula by variant index, so the order of alternatives in interpolator, the choices in fit
 * and the cases there must agree. A fitted curve owns its points, so rows written during the walk
 * do not alter it.
 */
#include "zdr/query/execution/interpolation.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include <boost/math/interpolators/barycentric_rational.hpp>
#include <boost/math/interpolators/cubic_hermite.hpp>

#include "zdr/sys/result_code.hpp"

namespace zdr::query {

struct cubic_curve {
    boost::math::interpolators::cubic_hermite<std::vector<double>> curve;
};

struct barycentric_curve {
    boost::math::interpolators::barycentric_rational<double> curve;
};

namespace interpolation_detail {

template <typename Values>
interpolation_points points_of(const Values& column)
{
    interpolation_points out;
    const std::size_t n = column.size();
    out.x.reserve(n);
    out.y.reserve(n);
    const row_times& times = column.timestamps;
    std::optional<zdr::timespec> last;
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = column.values[i];
        if (is_null_value(v)) continue;
        // A run of equal timestamps is one point: its first known value.
        if (last && *last == times[i]) continue;
        // Set only for rows that are kept, so a null row never claims its timestamp: null, 4, 7 at
        // one time give the single point 4.
        last = times[i];
        out.x.push_back(seconds_of(times[i]));
        out.y.push_back(static_cast<double>(v));
    }
    return out;
}

template <typename Values>
interpolator fit(interpolation_type method, const Values& column)
{
    if (method == interpolation_type::constant) return no_curve_constant{};
    if (method == interpolation_type::linear) return no_curve_linear{};
    if (method == interpolation_type::logarithmic) return no_curve_logarithmic{};
    interpolation_points points = points_of(column);
    if (method == interpolation_type::cubic) {
        // Must run before the points are moved into the curve; fewer than two points throw here.
        std::vector<double> slopes = estimate_slopes(points);
        auto made = std::make_shared<const cubic_curve>(
            cubic_curve{boost::math::interpolators::cubic_hermite<std::vector<double>>(
                std::move(points.x), std::move(points.y), std::move(slopes))});
        return made;
    }
    if (points.x.empty()) return std::shared_ptr<const barycentric_curve>{};
    const std::size_t order = barycentric_order(points.x.size());
    return std::make_shared<const barycentric_curve>(barycentric_curve{
        boost::math::interpolators::barycentric_rational<double>(std::move(points.x), std::move(points.y), order)});
}

template <typename Value>
bool is_missing(const Value& v) noexcept
{
    return is_null_value(v);
}

// The walk every method shares, over one storage: `between(prev, next, m)`
// gives the value of missing row m between the known rows prev and next
// (prev earlier, next later than m).
template <typename Values, typename Between>
void fill_walk(Values& column, interpolation_direction direction, Between&& between)
{
    const std::size_t n = column.size();
    const row_times& times = std::as_const(column.timestamps);
    auto& values = column.values;
    const auto known_from = [&](std::size_t i) {
        while (i < n && is_missing(values[i])) ++i;
        return i;
    };
    const auto missing_from = [&](std::size_t i) {
        while (i < n && !is_missing(values[i])) ++i;
        return i;
    };
    // The bit of value 2 covers the leading rows and the bit of value 1 the trailing ones, so 3
    // fills both ends and 0 leaves both missing.
    const bool leading = (static_cast<std::int32_t>(direction) & 2) != 0;
    const bool trailing = (static_cast<std::int32_t>(direction) & 1) != 0;

    const std::size_t first_known = known_from(0);
    if (first_known == n) return;
    if (missing_from(0) == n) return;

    // Missing rows before the first known row's time.
    std::size_t m = missing_from(0);
    // Compares times, not positions: a missing row at the first known row's own time ends this
    // loop and is filled below even when leading is false.
    while (m < n && times[m] < times[first_known]) {
        if (leading) values[m] = values[first_known];
        m = missing_from(m + 1);
    }

    std::size_t prev = first_known;
    std::size_t next = known_from(prev + 1);
    for (; m < n; m = missing_from(m + 1)) {
        // Moves prev forward until the next known row is later than m, stopping early at a known
        // row that shares m's time. With times 0, 10, 20, 40 and values 1, null, null, 5, both
        // null rows see prev 0 and next 3, and a linear fill gives 2 and 3.
        while (times[prev] < times[m]) {
            if (next == n || times[m] < times[next]) break;
            prev = next;
            next = known_from(next + 1);
        }
        if (next == n) {
            if (times[prev] != times[m]) break; // m and every later missing row trail
            values[m] = values[prev];
        } else if (times[prev] == times[m]) {
            values[m] = values[prev];
            // Successive missing rows at one time take successive known values.
            if (times[next] == times[prev]) {
                // Two nulls followed by 1 and 2, all at one time, become 1 and 2; a third null
                // there would repeat the 2.
                prev = next;
                next = known_from(next + 1);
            }
        } else if (times[prev] < times[m] && times[m] < times[next]) {
            values[m] = between(prev, next, m);
        }
        // Otherwise the rows are out of time order here: the row stays missing.
    }
    if (!trailing) return;
    for (; m < n; m = missing_from(m + 1)) values[m] = values[prev];
}

template <typename Values>
void fill_previous(Values& column, interpolation_direction direction)
{
    fill_walk(column, direction, [&column](std::size_t prev, std::size_t, std::size_t) { return column.values[prev]; });
}

template <typename Values, typename Store>
void fill_numeric(Values& column, const interpolator& curve, interpolation_direction direction, Store&& store)
{
    // CONSTANT copies the stored value and skips the trip through double, which would round int64
    // values beyond 2^53, such as 9007199254740993 to 9007199254740992.
    if (curve.index() == 0) {
        fill_previous(column, direction);
        return;
    }
    const row_times& times = std::as_const(column.timestamps);
    fill_walk(column, direction, [&](std::size_t prev, std::size_t next, std::size_t m) {
        const double v = interpolate_between(curve, seconds_of(times[prev]), static_cast<double>(column.values[prev]),
                                             seconds_of(times[next]), static_cast<double>(column.values[next]),
                                             seconds_of(times[m]));
        return store(v);
    });
}

template <typename Values>
bool has_known_and_missing(const Values& column)
{
    bool known = false;
    bool missing = false;
    for (const auto& v : column.values) {
        if (is_missing(v))
            missing = true;
        else
            known = true;
        if (known && missing) return true;
    }
    return false;
}

} // namespace interpolation_detail

double seconds_of(const zdr::timespec& t) noexcept
{
    // Near 1.7e9 seconds adjacent doubles lie about 0.24 microseconds apart, so distinct
    // timestamps can give the same result. The walk and the grouping of points compare timespec
    // values instead.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1000000000.0;
}

interpolation_points collect_points(const int64_values& column) { return interpolation_detail::points_of(column); }
interpolation_points collect_points(const double_values& column) { return interpolation_detail::points_of(column); }

std::vector<double> estimate_slopes(const interpolation_points& points)
{
    const std::size_t n = points.x.size();
    if (n < 2) throw_api_exception(zdr_e_invalid_argument, "The argument is invalid.");
    const auto& x = points.x;
    const auto& y = points.y;
    // Points (0,0), (1,1), (2,4), (3,9) give a secant of 3 and inner slopes 4/2 = 2 and 8/2 = 4,
    // hence 3, 2, 4, 3. With two points the loop is skipped and both slopes are the secant.
    const double secant = (y[n - 1] - y[0]) / (x[n - 1] - x[0]);
    std::vector<double> slopes;
    slopes.reserve(n);
    slopes.push_back(secant);
    for (std::size_t i = 1; i + 1 < n; ++i) slopes.push_back((y[i + 1] - y[i - 1]) / (x[i + 1] - x[i - 1]));
    slopes.push_back(secant);
    return slopes;
}

std::size_t barycentric_order(std::size_t points) noexcept
{
    // The subtraction below would wrap for 0. The order stays below the number of points, as Boost
    // requires: 1 point gives 0, 3 give 2, 9 give 3.
    if (points == 0) return 0;
    return std::min<std::size_t>(points, 4) - 1;
}

interpolator make_interpolator(interpolation_type method, const double_values& column)
{
    return interpolation_detail::fit(method, column);
}

interpolator make_interpolator_int64(interpolation_type method, const int64_values& column)
{
    return interpolation_detail::fit(method, column);
}

double evaluate_curve(const interpolator& curve, double x)
{
    if (const auto* c = std::get_if<3>(&curve); c != nullptr && *c) return (*c)->curve(x);
    if (const auto* b = std::get_if<4>(&curve); b != nullptr && *b) return (*b)->curve(x);
    return std::nan("");
}

double monotonic_lerp(double a, double b, double f) noexcept
{
    if (std::isnan(a) || std::isnan(b)) return std::nan("");
    // Takes values of opposite sign, whose difference could overflow: -1e308 and 1e308 lie 2e308
    // apart, beyond a double.
    if ((a <= 0 && b >= 0) || (a >= 0 && b <= 0)) return (1 - f) * a + f * b;
    // Two equal infinities would make b - a NaN, while the weighted sum keeps the infinity.
    // LOGARITHMIC relies on this next to a zero: the logarithm is minus infinity, and its
    // exponential is 0.
    if (std::isinf(a) || std::isinf(b)) return (1 - f) * a + f * b;
    if (f == 1) return b;
    const double x = std::fma(f, b - a, a);
    // Never past b while f <= 1, whichever way the values run.
    if ((f > 1) == (b > a)) return b < x ? x : b;
    // For f <= 1, rising values take the smaller of x and b here and falling ones the larger
    // above: 2 to 10 at 0.25 gives 4, 10 to 2 gives 8.
    return b > x ? x : b;
}

double interpolate_between(const interpolator& curve, double xp, double yp, double xn, double yn, double x)
{
    const double f = (x - xp) / (xn - xp);
    switch (curve.index()) {
    case 0: return yp;
    case 1: return monotonic_lerp(yp, yn, f);
    case 2: return std::exp(monotonic_lerp(std::log(yp), std::log(yn), f));
    default: return evaluate_curve(curve, x);
    }
}

std::int64_t interpolated_int64(double v) noexcept
{
    if (!std::isfinite(v)) return 0;
    // Rounding comes before the range test, so the cast sees only values that fit; casting an
    // out-of-range double is undefined. The lower limit itself passes because -2^63 is exact in
    // both types.
    const double r = std::nearbyint(v);
    // 2^63 is the first double beyond the int64 range.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return 0;
    return static_cast<std::int64_t>(r);
}

void interpolate_column(timestamped_column& column, interpolation_type method, interpolation_direction direction)
{
    namespace detail = interpolation_detail;
    std::visit(
        [&](auto& values) {
            using values_type = std::decay_t<decltype(values)>;
            // Returns before any fit, so a column with nothing to fill cannot fail for too few
            // points. With one known row, CUBIC throws even if the missing rows are all leading or
            // trailing.
            if (!detail::has_known_and_missing(values)) return;
            if constexpr (std::is_same_v<values_type, int64_values>) {
                const interpolator curve = make_interpolator_int64(method, values);
                detail::fill_numeric(values, curve, direction, [](double v) { return interpolated_int64(v); });
            } else if constexpr (std::is_same_v<values_type, double_values>) {
                const interpolator curve = make_interpolator(method, values);
                detail::fill_numeric(values, curve, direction, [](double v) { return v; });
            } else {
                detail::fill_previous(values, direction);
            }
        },
        column.values);
}

} // namespace zdr::query
