// The column operator drivers: one binary and one unary scheme, each run
// through a small table of the operator's type rule and kernel entries, and
// the nine conditional drivers.
#include <array>
#include <cstddef>
#include <utility>
#include <variant>

#include "zdr/query_results/result_column_operations/column_operators.hpp"
#include "zdr/query_results/result_column_operations/row_pairing.hpp"
#include "zdr/query_results/result_column_operations/value_rules.hpp"

namespace zdr::query {

namespace {

using binary_type_rule = std::int32_t (*)(std::int32_t, std::int32_t);
using unary_type_rule = std::int32_t (*)(std::int32_t);

// A kernel receives the result type already settled by the type rule and reports failure through
// the code in its operation_result.
template <typename Op>
using binary_entry = operation_result (*)(std::int32_t, const Op&, const column_store&, const column_store&);

template <typename Op>
using unary_entry = operation_result (*)(std::int32_t, const Op&, const column_store&);

// Kernel entries by row pairing, in the order of detail::row_pairing.
template <typename Op>
struct binary_family {
    // Throws for operand types the operator does not take, before a kernel is chosen or run.
    binary_type_rule rule;
    // run_binary indexes this array with the pairing's numeric value. Two swapped entries would
    // still compile, but would run the wrong broadcast.
    std::array<binary_entry<Op>, 4> entries;
};

template <typename Op>
struct unary_family {
    unary_type_rule rule;
    unary_entry<Op> entry;
};

// Replaces a null operand. Its type is -1, so the type rules decide whether an operator accepts a
// missing column.
column_ptr empty_operand() { return std::make_shared<timestamped_column>(-1, no_aggregation); }

// Errors leave as a bare zdr_error_t, so callers have to catch that type and not api_exception.
// out is assigned only on success and keeps its former column after a failure.
void take(column_ptr& out, operation_result result)
{
    if (result.code != zdr_e_ok) throw result.code;
    out = std::move(result.column);
}

template <typename Op>
void run_binary(const binary_family<Op>& family, column_ptr& out, const Op& op, const column_ptr& left,
                const column_ptr& right)
{
    // Each re-entry replaces one null operand, so two nulls take two steps and the recursion ends.
    // The temporary column lives until the inner call returns.
    if (!left) {
        run_binary(family, out, op, empty_operand(), right);
        return;
    }
    if (!right) {
        run_binary(family, out, op, left, empty_operand());
        return;
    }
    const std::size_t left_rows = column_values_size(*left);
    const std::size_t right_rows = column_values_size(*right);
    const auto pairing = detail::pairing_for(left_rows, right_rows);
    // The rule sees only the type tags, so incompatible operands are refused whatever their row
    // counts.
    const std::int32_t type = family.rule(left->type, right->type);
    // The kernel has finished reading both operands before take assigns out, so out may be the
    // same pointer as left or right.
    take(out, family.entries[static_cast<std::size_t>(pairing)](type, op, left->values, right->values));
}

template <typename Op>
void run_unary(const unary_family<Op>& family, column_ptr& out, const Op& op, const column_ptr& operand)
{
    if (!operand) {
        run_unary(family, out, op, empty_operand());
        return;
    }
    const std::int32_t type = family.rule(operand->type);
    take(out, family.entry(type, op, operand->values));
}

// Being noreturn lets the type rules end in this call without returning a value.
[[noreturn]] void refuse() { throw zdr_e_incompatible_type; }

bool is_numeric_type(std::int32_t type) noexcept { return type == 0 || type == 2 || type == 4; }

// Type 4 is not kept: both 2 and 4 negate to 2. A missing operand passes through as -1.
std::int32_t negation_result_type(std::int32_t type)
{
    switch (type) {
    case -1: return -1;
    case 0: return 0;
    case 2:
    case 4: return 2;
    default: refuse();
    }
}

std::int32_t logarithm_result_type(std::int32_t left, std::int32_t right)
{
    // Tested first, so -1 beside a non-numeric type gives -1 and not a refusal: -1 with 3 yields
    // -1, 2 with 4 yields 0, and 2 with 3 throws.
    if (left == -1 || right == -1) return -1;
    if (is_numeric_type(left) && is_numeric_type(right)) return 0;
    refuse();
}

// Both sides must be type 4. Unlike the logarithm rule this one does not let -1 through, so a null
// operand is refused.
std::int32_t count_pair_result_type(std::int32_t left, std::int32_t right)
{
    if (left == 4 && right == 4) return 2;
    refuse();
}

// The one-operand form of the same rule: a null operand arrives as -1 and throws.
std::int32_t count_result_type(std::int32_t type)
{
    if (type == 4) return 2;
    refuse();
}

// NumericResult is the type given for numeric input. The drivers for zero and negative digits pass
// 2, the one for positive digits passes 0, since its results can keep a fraction.
template <std::int32_t NumericResult>
std::int32_t rounding_result_type(std::int32_t type)
{
    if (type == -1) return -1;
    if (is_numeric_type(type)) return NumericResult;
    refuse();
}

} // namespace

// Pastes the name into four kernel names, listed in pairing order, and builds the table at compile
// time. Name and tag are separate parameters so that two drivers can share a tag and still call
// different kernels, as has_null and has_null_2 do.
#define ZDR_QUERY_BINARY_DRIVER(name, tag, rule)                                                                       \
    void column_op_##name(column_ptr& out, const tag& op, const column_ptr& left, const column_ptr& right)             \
    {                                                                                                                  \
        static constexpr binary_family<tag> family{                                                                    \
            rule, {name##_single_single, name##_single_many, name##_many_single, name##_many_many}};                   \
        run_binary(family, out, op, left, right);                                                                      \
    }

// power uses the logarithm's rule and not the arithmetic one, so two operands of type 2 give type
// 0.
ZDR_QUERY_BINARY_DRIVER(equal, equal, comparison_result_type)
ZDR_QUERY_BINARY_DRIVER(not_equal, not_equal, comparison_result_type)
ZDR_QUERY_BINARY_DRIVER(less, less, comparison_result_type)
ZDR_QUERY_BINARY_DRIVER(greater, greater, comparison_result_type)
ZDR_QUERY_BINARY_DRIVER(less_equal, less_equal, comparison_result_type)
ZDR_QUERY_BINARY_DRIVER(greater_equal, greater_equal, comparison_result_type)
ZDR_QUERY_BINARY_DRIVER(plus, plus, arithmetic_result_type)
ZDR_QUERY_BINARY_DRIVER(minus, minus, arithmetic_result_type)
ZDR_QUERY_BINARY_DRIVER(times, times, arithmetic_result_type)
ZDR_QUERY_BINARY_DRIVER(divide, divide, arithmetic_result_type)
ZDR_QUERY_BINARY_DRIVER(modulus, modulus, arithmetic_result_type)
ZDR_QUERY_BINARY_DRIVER(bitwise_and, bitwise_and, arithmetic_result_type)
ZDR_QUERY_BINARY_DRIVER(concat, concat, concat_result_type)
ZDR_QUERY_BINARY_DRIVER(logarithm, logarithm, logarithm_result_type)
ZDR_QUERY_BINARY_DRIVER(power, power, logarithm_result_type)
ZDR_QUERY_BINARY_DRIVER(has_null, has_null, count_pair_result_type)
ZDR_QUERY_BINARY_DRIVER(has_null_2, has_null, count_pair_result_type)

#undef ZDR_QUERY_BINARY_DRIVER

#define ZDR_QUERY_UNARY_DRIVER(name, tag, rule)                                                                        \
    void column_op_##name(column_ptr& out, const tag& op, const column_ptr& operand)                                   \
    {                                                                                                                  \
        static constexpr unary_family<tag> family{rule, name##_rows};                                                  \
        run_unary(family, out, op, operand);                                                                           \
    }

ZDR_QUERY_UNARY_DRIVER(negation, negation, negation_result_type)
ZDR_QUERY_UNARY_DRIVER(logn, logn, unary_math_result_type)
ZDR_QUERY_UNARY_DRIVER(exponential, exponential, unary_math_result_type)
ZDR_QUERY_UNARY_DRIVER(has_value, has_value, count_result_type)
ZDR_QUERY_UNARY_DRIVER(has_value_2, has_value, count_result_type)

#define ZDR_QUERY_ROUNDING_DRIVERS(mode)                                                                               \
    ZDR_QUERY_UNARY_DRIVER(rounding_##mode##_digits0, rounding_zero_digits, rounding_result_type<2>)                   \
    ZDR_QUERY_UNARY_DRIVER(rounding_##mode##_posdigits, rounding_positive_digits, rounding_result_type<0>)             \
    ZDR_QUERY_UNARY_DRIVER(rounding_##mode##_negdigits, rounding_negative_digits, rounding_result_type<2>)

ZDR_QUERY_ROUNDING_DRIVERS(round)
ZDR_QUERY_ROUNDING_DRIVERS(floor)
ZDR_QUERY_ROUNDING_DRIVERS(ceil)
ZDR_QUERY_ROUNDING_DRIVERS(inward)
ZDR_QUERY_ROUNDING_DRIVERS(outward)

#undef ZDR_QUERY_ROUNDING_DRIVERS
#undef ZDR_QUERY_UNARY_DRIVER

namespace {

// A branch serves every condition row that selects it: it needs one row
// (broadcast) or at least as many rows as the condition.
bool branch_fits(std::size_t branch_rows, std::size_t condition_rows, bool selected) noexcept
{
    // A branch that no row selects is never read and may have any size, even zero. For a selected
    // branch and 3 condition rows, 1 row or 3 and more fit, while 2 do not.
    return !selected || branch_rows == 1 || branch_rows >= condition_rows;
}

// Storage is the variant index that both branches and the result must currently hold; std::get
// throws std::bad_variant_access otherwise. The result's values must be empty on entry, because
// rows are appended to them while the timestamps are replaced.
template <std::size_t Storage>
zdr_error_t conditional_rows(const column_store& then_values, const timestamped_column& otherwise,
                             timestamped_column& result, const int64_values& condition)
{
    const auto& then_rows = std::get<Storage>(then_values);
    const auto& else_rows = std::get<Storage>(otherwise.values);
    auto& out = std::get<Storage>(result.values);

    const std::size_t n = condition.size();
    bool then_selected = false;
    bool else_selected = false;
    // Any non-zero condition, negative ones included, selects the then branch. The whole condition
    // is scanned first so that only branches that will be read have their size checked.
    for (const std::int64_t c : condition.values) {
        then_selected |= c != 0;
        else_selected |= c == 0;
    }
    // Checked before the result is touched, so a refusal leaves it unchanged. An empty condition
    // selects neither branch, passes, and gives an empty result.
    if (!branch_fits(then_rows.size(), n, then_selected) || !branch_fits(else_rows.size(), n, else_selected))
        return zdr_e_invalid_argument;

    // Row count and times come from the condition; the branches supply values only, and their own
    // timestamps are ignored.
    out.timestamps.assign(condition.timestamps.begin(), condition.timestamps.end());
    out.values.reserve(n);
    const bool then_single = then_rows.size() == 1;
    const bool else_single = else_rows.size() == 1;
    // Rows are matched by position. The condition 1, 0, 1 with then rows a, b, c and a single else
    // row x gives a, x, c; branch rows beyond the condition are not read.
    for (std::size_t i = 0; i < n; ++i) {
        if (condition.values[i] != 0)
            out.values.push_back(then_rows.values[then_single ? 0 : i]);
        else
            out.values.push_back(else_rows.values[else_single ? 0 : i]);
    }
    return zdr_e_ok;
}

} // namespace

// Drivers are numbered from 1 and variant alternatives from 0, so driver 3 works on alternative 2.
// The caller has to pick the driver that matches the storage of the columns it passes.
#define ZDR_QUERY_CONDITIONAL_DRIVER(n)                                                                                \
    zdr_error_t column_op_conditional_##n(const column_store& then_values, const timestamped_column& otherwise,        \
                                          timestamped_column& result, const int64_values& condition)                   \
    {                                                                                                                  \
        return conditional_rows<(n)-1>(then_values, otherwise, result, condition);                                     \
    }

// Driver 9 reads alternative 8, so this compiles only while column_store has at least nine
// alternatives. Reordering them changes which storage a driver number serves.
ZDR_QUERY_CONDITIONAL_DRIVER(1)
ZDR_QUERY_CONDITIONAL_DRIVER(2)
ZDR_QUERY_CONDITIONAL_DRIVER(3)
ZDR_QUERY_CONDITIONAL_DRIVER(4)
ZDR_QUERY_CONDITIONAL_DRIVER(5)
ZDR_QUERY_CONDITIONAL_DRIVER(6)
ZDR_QUERY_CONDITIONAL_DRIVER(7)
ZDR_QUERY_CONDITIONAL_DRIVER(8)
ZDR_QUERY_CONDITIONAL_DRIVER(9)

#undef ZDR_QUERY_CONDITIONAL_DRIVER

} // namespace zdr::query
