// Equality of doubles used by the order books and by the query operators.
#pragma once

#include <cmath>
#include <limits>

namespace zdr::finance {

// Equal when both are NaN, or when both are infinities of one sign, or when
// their relative difference is at most the double epsilon. Values of opposite
// sign are never equal unless one of them is zero; magnitudes below the
// smallest normal double are raised to it so that tiny values and zeros
// compare without dividing by zero.
inline bool nearly_equal(double a, double b) noexcept
{
    const bool a_nan = std::isnan(a);
    const bool b_nan = std::isnan(b);
    if (a_nan || b_nan) return a_nan && b_nan;

    if (std::isinf(b)) return std::isinf(a) && ((a < 0) == (b < 0));
    if (std::isinf(a)) return false;

    if (((a < 0) != (b < 0)) && a != 0 && b != 0) return false;

    constexpr double smallest = std::numeric_limits<double>::min();
    const double aa = std::fmax(std::fabs(a), smallest);
    const double bb = std::fmax(std::fabs(b), smallest);
    const double diff = aa - bb;
    const double rel = std::fmax(std::fabs(diff / aa), std::fabs(diff / bb));
    return rel <= std::numeric_limits<double>::epsilon();
}

} // namespace zdr::finance
