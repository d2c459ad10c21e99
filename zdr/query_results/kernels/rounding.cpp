// The rounding family: five modes, each with a driver for zero, positive and
// negative digit counts, and the digit handling of their entry points.
#include <algorithm>
#include <cmath>

#include "zdr/query_results/kernels/column_operators.hpp"
#include "zdr/query_results/kernels/executor/operator_definition.hpp"
#include "zdr/query_results/kernels/ops/rounding.hpp"

namespace zdr::query {

// The mode's token is pasted into the driver and function names, and the three drivers stand
// before the entry function that calls them. The sign of the digit count picks the driver:
// apply_rounding_floor with digits -2 runs column_op_rounding_floor_negdigits with
// negative_rounding(-2). Zero digits take a record built without any scale.
#define ZDR_QUERY_ROUNDING_MODE(mode)                                                                                  \
    ZDR_QUERY_UNARY_OPERATOR(rounding_##mode##_digits0)                                                                \
    ZDR_QUERY_UNARY_OPERATOR(rounding_##mode##_posdigits)                                                              \
    ZDR_QUERY_UNARY_OPERATOR(rounding_##mode##_negdigits)                                                              \
    void apply_rounding_##mode(column_ptr& out, const column_ptr& operand, std::int32_t digits)                        \
    {                                                                                                                  \
        if (digits == 0)                                                                                               \
            column_op_rounding_##mode##_digits0(out, rounding_zero_digits{}, operand);                                 \
        else if (digits > 0)                                                                                           \
            column_op_rounding_##mode##_posdigits(out, positive_rounding(digits), operand);                            \
        else                                                                                                           \
            column_op_rounding_##mode##_negdigits(out, negative_rounding(digits), operand);                            \
    }

ZDR_QUERY_ROUNDING_MODE(round)
ZDR_QUERY_ROUNDING_MODE(floor)
ZDR_QUERY_ROUNDING_MODE(ceil)
ZDR_QUERY_ROUNDING_MODE(inward)
ZDR_QUERY_ROUNDING_MODE(outward)

#undef ZDR_QUERY_ROUNDING_MODE

// 10^308 is the largest power of ten a double holds; a negative count stops
// at a step of 10^17.
rounding_positive_digits positive_rounding(std::int32_t digits) noexcept
{
    // Without the cap, 309 digits would make the scale infinite and its reciprocal zero. Two
    // digits give 100 and about 0.01.
    const double scale = std::pow(10.0, std::min(digits, 308));
    return {scale, 1.0 / scale};
}

// Called for digits below zero; the scale is a fraction here, and its reciprocal is the step that
// values are rounded to.
rounding_negative_digits negative_rounding(std::int32_t digits) noexcept
{
    // For -2 the scale is about 0.01; -17 and anything lower share one scale.
    const double scale = std::pow(10.0, std::max(digits, -17));
    // llround removes the error of the inexact fraction, so that -2 gives a step of exactly 100.
    return {scale, std::llround(1.0 / scale)};
}

} // namespace zdr::query
