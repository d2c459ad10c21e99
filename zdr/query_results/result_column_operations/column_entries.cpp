// Entry points of the column operators for the expression evaluator: each
// hands the node's operands and tag to its driver; the rounding entries turn
// the digit count into the parameters of one of three drivers, and the
// conditional entry checks its operands before choosing a driver by
// storage.
#include <algorithm>
#include <array>
#include <cmath>

#include "zdr/query_results/result_column_operations/column_operators.hpp"

namespace zdr::query {

// This entry and the next two test nothing themselves, so an unset operand reaches the driver as
// it is.
void apply_negation(column_ptr& out, const column_ptr& operand) { column_op_negation(out, negation{}, operand); }

void apply_logn(column_ptr& out, const column_ptr& operand) { column_op_logn(out, logn{}, operand); }

void apply_exponential(column_ptr& out, const column_ptr& operand)
{
    column_op_exponential(out, exponential{}, operand);
}

void apply_has_value(column_ptr& out, const column_ptr& operand, std::uint8_t flag)
{
    // Both branches pass the same has_value tag, so the choice of driver alone carries the flag,
    // and any non-zero value counts as set. A count of 0 gives 1 with the flag set and 0 with it
    // clear.
    if (flag != 0)
        column_op_has_value(out, has_value{}, operand);
    else
        column_op_has_value_2(out, has_value{}, operand);
}

// 10^308 is the largest power of ten a double holds; a negative count stops
// at a step of 10^17.
rounding_positive_digits positive_rounding(std::int32_t digits) noexcept
{
    // Without the cap, 309 digits would make the scale infinite and its inverse 0. Two digits give
    // 100 and 0.01; 400 digits are treated as 308, whose inverse is tiny but still not zero.
    const double scale = std::pow(10.0, std::min(digits, 308));
    return {scale, 1.0 / scale};
}

rounding_negative_digits negative_rounding(std::int32_t digits) noexcept
{
    // The floor keeps the step inside int64: a count of -19 would need 10^19, which does not fit.
    // The reciprocal of an inexact scale can miss the whole number slightly, hence llrint rather
    // than a truncating cast. For -2 the scale is 0.01 and the step 100; -20 gives the same step
    // as -17.
    const double scale = std::pow(10.0, std::max(digits, -17));
    return {scale, std::llrint(1.0 / scale)};
}

// The sign of the count decides the type of the operator object, and with it the driver, so 2 goes
// to posdigits with scale 100 and -3 to negdigits with step 1000. Zero is taken out first because
// its object carries no parameters.
#define ZDR_QUERY_ROUNDING_ENTRY(mode)                                                                                 \
    void apply_rounding_##mode(column_ptr& out, const column_ptr& operand, std::int32_t digits)                        \
    {                                                                                                                  \
        if (digits == 0)                                                                                               \
            column_op_rounding_##mode##_digits0(out, rounding_zero_digits{}, operand);                                 \
        else if (digits > 0)                                                                                           \
            column_op_rounding_##mode##_posdigits(out, positive_rounding(digits), operand);                            \
        else                                                                                                           \
            column_op_rounding_##mode##_negdigits(out, negative_rounding(digits), operand);                            \
    }

ZDR_QUERY_ROUNDING_ENTRY(round)
ZDR_QUERY_ROUNDING_ENTRY(floor)
ZDR_QUERY_ROUNDING_ENTRY(ceil)
ZDR_QUERY_ROUNDING_ENTRY(inward)
ZDR_QUERY_ROUNDING_ENTRY(outward)

#undef ZDR_QUERY_ROUNDING_ENTRY

#define ZDR_QUERY_BINARY_ENTRY(name)                                                                                   \
    void apply_##name(column_ptr& out, const column_ptr& left, const column_ptr& right)                                \
    {                                                                                                                  \
        column_op_##name(out, name{}, left, right);                                                                    \
    }

ZDR_QUERY_BINARY_ENTRY(equal)
ZDR_QUERY_BINARY_ENTRY(not_equal)
ZDR_QUERY_BINARY_ENTRY(less)
ZDR_QUERY_BINARY_ENTRY(greater)
ZDR_QUERY_BINARY_ENTRY(less_equal)
ZDR_QUERY_BINARY_ENTRY(greater_equal)
ZDR_QUERY_BINARY_ENTRY(plus)
ZDR_QUERY_BINARY_ENTRY(minus)
ZDR_QUERY_BINARY_ENTRY(times)
ZDR_QUERY_BINARY_ENTRY(divide)
ZDR_QUERY_BINARY_ENTRY(modulus)
ZDR_QUERY_BINARY_ENTRY(bitwise_and)
ZDR_QUERY_BINARY_ENTRY(logarithm)
ZDR_QUERY_BINARY_ENTRY(power)
ZDR_QUERY_BINARY_ENTRY(concat)

#undef ZDR_QUERY_BINARY_ENTRY

void apply_has_null(column_ptr& out, const column_ptr& left, const column_ptr& right, std::uint8_t flag)
{
    // As in apply_has_value, the tag is the same on both sides and only the driver differs. Equal
    // counts give 1 with the flag set and 0 with it clear.
    if (flag != 0)
        column_op_has_null(out, has_null{}, left, right);
    else
        column_op_has_null_2(out, has_null{}, left, right);
}

void apply_conditional(column_ptr& out, const column_ptr& condition, const column_ptr& then,
                       const column_ptr& otherwise)
{
    using driver =
        zdr_error_t (*)(const column_store&, const timestamped_column&, timestamped_column&, const int64_values&);
    // The table is indexed by the storage index of the then operand, so its order must follow the
    // alternatives of column_store. A new alternative without a driver would still compile and
    // leave a null pointer in the last place.
    static constexpr std::array<driver, std::variant_size_v<column_store>> drivers{
        column_op_conditional_1, column_op_conditional_2, column_op_conditional_3,
        column_op_conditional_4, column_op_conditional_5, column_op_conditional_6,
        column_op_conditional_7, column_op_conditional_8, column_op_conditional_9};

    // Stands in for any unset operand, so the checks below can read all three without null tests.
    // It must outlive the references bound to it.
    const timestamped_column none(-1, no_aggregation);
    const timestamped_column& c = condition ? *condition : none;
    const timestamped_column& t = then ? *then : none;
    const timestamped_column& e = otherwise ? *otherwise : none;

    // The std::get below relies on this check. Failures here are thrown as bare error codes, not
    // wrapped in api_error_exception as in column_folds.cpp.
    if (c.type != 2) throw zdr_e_incompatible_type;
    // Only the storage has to agree, not the type code; where the codes differ, the result takes
    // that of the then operand.
    if (t.values.index() != e.values.index()) throw zdr_e_incompatible_type;
    const auto& condition_rows = std::get<int64_values>(c.values);
    auto result = make_timestamped_column(t.type);
    const zdr_error_t code = drivers[t.values.index()](t.values, e, *result, condition_rows);
    if (code != zdr_e_ok) throw code;
    // Assigned last, so a refusal or a failing driver leaves out as it was.
    out = std::move(result);
}

} // namespace zdr::query
