// Entry points of the column operators for the expression evaluator: each
// hands the node's operands and tag to its driver; has_value and has_null
// choose one of two drivers by the node's flag, and the conditional entry
// checks its operands before choosing a driver by storage. (The rounding
// entries live with their family, rounding.cpp.)
#include <array>

#include "zdr/query_results/kernels/column_operators.hpp"

namespace zdr::query {

// Forwards evaluator calls to the column_op drivers, which do the row work. The binary and unary
// entries check nothing themselves: each builds a fresh operator record and passes its operands on
// unchanged, null pointers included. apply_conditional does more, because its drivers take
// dereferenced columns and return an error code: it replaces missing operands, makes the result
// column and turns a failure code into an exception.
#define ZDR_QUERY_BINARY_ENTRY_POINT(stem)                                                                             \
    void apply_##stem(column_ptr& out, const column_ptr& left, const column_ptr& right)                                \
    {                                                                                                                  \
        column_op_##stem(out, stem{}, left, right);                                                                    \
    }

ZDR_QUERY_BINARY_ENTRY_POINT(equal)
ZDR_QUERY_BINARY_ENTRY_POINT(not_equal)
ZDR_QUERY_BINARY_ENTRY_POINT(less)
ZDR_QUERY_BINARY_ENTRY_POINT(greater)
ZDR_QUERY_BINARY_ENTRY_POINT(less_equal)
ZDR_QUERY_BINARY_ENTRY_POINT(greater_equal)
ZDR_QUERY_BINARY_ENTRY_POINT(plus)
ZDR_QUERY_BINARY_ENTRY_POINT(minus)
ZDR_QUERY_BINARY_ENTRY_POINT(times)
ZDR_QUERY_BINARY_ENTRY_POINT(divide)
ZDR_QUERY_BINARY_ENTRY_POINT(modulus)
ZDR_QUERY_BINARY_ENTRY_POINT(bitwise_and)
ZDR_QUERY_BINARY_ENTRY_POINT(logarithm)
ZDR_QUERY_BINARY_ENTRY_POINT(power)
ZDR_QUERY_BINARY_ENTRY_POINT(concat)

#undef ZDR_QUERY_BINARY_ENTRY_POINT

void apply_negation(column_ptr& out, const column_ptr& operand) { column_op_negation(out, negation{}, operand); }

void apply_logn(column_ptr& out, const column_ptr& operand) { column_op_logn(out, logn{}, operand); }

void apply_exponential(column_ptr& out, const column_ptr& operand)
{
    column_op_exponential(out, exponential{}, operand);
}

void apply_has_value(column_ptr& out, const column_ptr& operand, std::uint8_t flag)
{
    if (flag != 0)
        column_op_has_value(out, has_value{}, operand);
    else
        column_op_has_value_2(out, has_value{}, operand);
}

void apply_has_null(column_ptr& out, const column_ptr& left, const column_ptr& right, std::uint8_t flag)
{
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
    // Indexed by the zero-based storage alternative while the driver names count from 1: a THEN of
    // doubles has index 1 and runs column_op_conditional_2. The order must match column_store, and
    // an alternative without an entry here would leave a null pointer.
    static constexpr std::array<driver, std::variant_size_v<column_store>> drivers{
        column_op_conditional_1, column_op_conditional_2, column_op_conditional_3,
        column_op_conditional_4, column_op_conditional_5, column_op_conditional_6,
        column_op_conditional_7, column_op_conditional_8, column_op_conditional_9};

    // Must outlive the driver call, since the references below may point to it.
    const timestamped_column none(result_type::none);
    const timestamped_column& c = condition ? *condition : none;
    const timestamped_column& t = then ? *then : none;
    const timestamped_column& e = otherwise ? *otherwise : none;

    // A missing condition is refused here too, because its type is then none.
    if (c.type != result_type::int64) throw_api_exception(zdr_e_incompatible_type);
    // Storage is compared, not type codes, because the driver reads ELSE through THEN's
    // alternative.
    if (t.values.index() != e.values.index()) throw_api_exception(zdr_e_incompatible_type);
    const auto& condition_rows = std::get<int64_values>(c.values);
    auto result = make_timestamped_column(t.type);
    const zdr_error_t code = drivers[t.values.index()](t.values, e, *result, condition_rows);
    if (code != zdr_e_ok) throw_api_exception(code);
    // Assigned last, so a throw above leaves `out` untouched, and `out` may be the same pointer as
    // an operand.
    out = std::move(result);
}

} // namespace zdr::query
