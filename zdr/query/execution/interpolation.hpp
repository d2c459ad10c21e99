// Interpolation of missing values in a result column (INTERPOLATE), and the
// fitted curves the interpolating methods evaluate.
//
// A column's known rows are its rows with a value; its missing rows are the
// null rows of its storage (the smallest int64, a NaN, the null timestamp, a
// handle without bytes, an empty array handle). The fill gives every missing
// row that lies between two known rows a value computed from its neighbours
// by the method, and the missing rows before the first or after the last
// known row the value of that known row when the limit direction allows it
// (BACKWARD the leading ones, FORWARD the trailing ones, BOTH both). A
// missing row at the timestamp of a known row takes that row's value,
// whatever the method. Only int64 and double columns interpolate; every
// other storage takes the previous known value in every method.
//
// Row times are seconds as a double: seconds + nanoseconds / 1e9.
//
// CUBIC fits a cubic Hermite curve through the known rows (a run of equal
// timestamps gives one point, its first value); the slope at each inner
// point is the central difference of its neighbours, at both ends the
// secant from the first to the last point. BARYCENTRIC fits a barycentric
// rational curve of order min(points, 4) - 1. Curves are only ever
// evaluated strictly between two known rows, never extrapolated.
//
// An int64 result is rounded to the nearest integer (ties to even); a
// result that is NaN, infinite or outside the int64 range stores 0, never
// the null. LOGARITHMIC between a zero and a positive value gives 0; with a
// negative neighbour its double result is NaN, so a double row stays
// missing and an int64 row stores 0.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "zdr/query/expression/names.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

struct cubic_curve;
struct barycentric_curve;

// The fitted form of one column's known rows for one method; the index of
// the alternative is the method's code. The three first methods need no
// fitted object. Cheap to copy: the curves are shared.
struct no_curve_constant {};
struct no_curve_linear {};
struct no_curve_logarithmic {};
using interpolator = std::variant<no_curve_constant, no_curve_linear, no_curve_logarithmic,
                                  std::shared_ptr<const cubic_curve>, std::shared_ptr<const barycentric_curve>>;

// The points of a column: one per run of consecutive known rows with equal
// timestamps (its first known value), in row order. x in seconds.
struct interpolation_points {
    std::vector<double> x;
    std::vector<double> y;
};

[[nodiscard]] double seconds_of(const zdr::timespec& t) noexcept;

[[nodiscard]] interpolation_points collect_points(const int64_values& column);
[[nodiscard]] interpolation_points collect_points(const double_values& column);

// The slopes of the cubic method for these points. Fewer than two points:
// zdr::api_exception 0xc2000018.
[[nodiscard]] std::vector<double> estimate_slopes(const interpolation_points& points);
// min(points, 4) - 1; 0 without points.
[[nodiscard]] std::size_t barycentric_order(std::size_t points) noexcept;

// The interpolator of `method` over the known rows. CUBIC over fewer than
// two points throws zdr::api_exception 0xc2000018 ("The argument is
// invalid."); abscissas that are not strictly increasing (a column out of
// time order, or two timestamps one double apart) throw std::domain_error,
// abscissas too close for the barycentric weights std::logic_error. Codes
// outside 0 to 4 are taken as BARYCENTRIC.
[[nodiscard]] interpolator make_interpolator(interpolation_type method, const double_values& column);
[[nodiscard]] interpolator make_interpolator_int64(interpolation_type method, const int64_values& column);

// The fitted curve at x; meant for x strictly between two of its points
// (the cubic curve throws std::domain_error outside them). NaN for the
// three methods without a curve.
[[nodiscard]] double evaluate_curve(const interpolator& curve, double x);

// The value between (xp, yp) and (xn, yn) at x, xp < x < xn, by the
// interpolator's method: yp for CONSTANT, the monotonic linear
// interpolation, the exponential of the linear interpolation of the
// logarithms, or the fitted curve at x.
[[nodiscard]] double interpolate_between(const interpolator& curve, double xp, double yp, double xn, double yn,
                                         double x);

// Linear interpolation exact at both ends and monotonic in f: a + f (b - a)
// as one fused operation, limited to b for f <= 1; (1 - f) a + f b when a
// and b lie on both sides of zero or one of them is infinite.
[[nodiscard]] double monotonic_lerp(double a, double b, double f) noexcept;

// An interpolated double stored in an int64 row: rounded to nearest, ties
// to even; NaN, infinities and results outside [-2^63, 2^63) give 0 (2^63
// is out of range, never the null); exactly -2^63 is the smallest int64,
// which reads as null.
[[nodiscard]] std::int64_t interpolated_int64(double v) noexcept;

// Fills the missing rows of the column in place (rows sorted by
// timestamp, as a grouped column is). A column without a known row or
// without a missing row is left unchanged. The interpolator is built
// before any row is written: its failure leaves the column unchanged. A
// column shared with other holders must be copied by the caller first.
void interpolate_column(timestamped_column& column, interpolation_type method, interpolation_direction direction);

} // namespace zdr::query
