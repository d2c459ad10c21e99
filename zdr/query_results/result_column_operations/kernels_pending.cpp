// Kernel entries of the operators whose kernels are not written yet: every
// storage pair is refused with 0xb1000022, so the drivers and entry points
// already behave as for an unsupported pair. A kernel family removes its
// entries from here when it lands in its own source file.
#include "zdr/query_results/result_column_operations/kernel_entries.hpp"

namespace zdr::query {

#define ZDR_QUERY_REFUSED_BINARY(name, tag)                                                                            \
    operation_result name##_single_single(std::int32_t, const tag&, const column_store&, const column_store& right)    \
    {                                                                                                                  \
        return incompatible_operands(right);                                                                           \
    }                                                                                                                  \
    operation_result name##_single_many(std::int32_t, const tag&, const column_store&, const column_store& right)      \
    {                                                                                                                  \
        return incompatible_operands(right);                                                                           \
    }                                                                                                                  \
    operation_result name##_many_single(std::int32_t, const tag&, const column_store&, const column_store& right)      \
    {                                                                                                                  \
        return incompatible_operands(right);                                                                           \
    }                                                                                                                  \
    operation_result name##_many_many(std::int32_t, const tag&, const column_store&, const column_store& right)        \
    {                                                                                                                  \
        return incompatible_operands(right);                                                                           \
    }

// Each line yields four functions, so a new kernel family must delete its line in the same change
// that adds its own definitions, or the linker finds two of each. The unary operators further down
// follow the same scheme with one function each, and every rounding mode yields three, one per
// sign of the digit count. The rounding macro expands the unary one at the point of use, so the
// unary macro may be undefined only after the last rounding line. Rounding parameters are not
// read: 2 digits arrive with scale 100 and are still refused.
ZDR_QUERY_REFUSED_BINARY(less, less)
ZDR_QUERY_REFUSED_BINARY(greater, greater)
ZDR_QUERY_REFUSED_BINARY(less_equal, less_equal)
ZDR_QUERY_REFUSED_BINARY(greater_equal, greater_equal)
ZDR_QUERY_REFUSED_BINARY(times, times)
ZDR_QUERY_REFUSED_BINARY(divide, divide)
ZDR_QUERY_REFUSED_BINARY(modulus, modulus)
ZDR_QUERY_REFUSED_BINARY(bitwise_and, bitwise_and)
ZDR_QUERY_REFUSED_BINARY(concat, concat)
ZDR_QUERY_REFUSED_BINARY(logarithm, logarithm)
ZDR_QUERY_REFUSED_BINARY(power, power)

#undef ZDR_QUERY_REFUSED_BINARY

#define ZDR_QUERY_REFUSED_UNARY(name, tag)                                                                             \
    operation_result name##_rows(std::int32_t, const tag&, const column_store& operand)                                \
    {                                                                                                                  \
        return incompatible_operands(operand);                                                                         \
    }

ZDR_QUERY_REFUSED_UNARY(negation, negation)
ZDR_QUERY_REFUSED_UNARY(logn, logn)
ZDR_QUERY_REFUSED_UNARY(exponential, exponential)

#define ZDR_QUERY_REFUSED_ROUNDING(mode)                                                                               \
    ZDR_QUERY_REFUSED_UNARY(rounding_##mode##_digits0, rounding_zero_digits)                                           \
    ZDR_QUERY_REFUSED_UNARY(rounding_##mode##_posdigits, rounding_positive_digits)                                     \
    ZDR_QUERY_REFUSED_UNARY(rounding_##mode##_negdigits, rounding_negative_digits)

ZDR_QUERY_REFUSED_ROUNDING(round)
ZDR_QUERY_REFUSED_ROUNDING(floor)
ZDR_QUERY_REFUSED_ROUNDING(ceil)
ZDR_QUERY_REFUSED_ROUNDING(inward)
ZDR_QUERY_REFUSED_ROUNDING(outward)

#undef ZDR_QUERY_REFUSED_ROUNDING
#undef ZDR_QUERY_REFUSED_UNARY

} // namespace zdr::query
