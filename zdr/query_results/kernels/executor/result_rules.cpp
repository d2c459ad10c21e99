/*
 * Maps operand type codes to the type code of the result column, or throws when the rule does not
 * accept them. The two result_type_of overloads switch on the rule and hand over to one function
 * per rule. These functions keep no state and look only at type codes, not at rows. The order of
 * their checks matters: in several, the test for none precedes the type tests, and swapping them
 * would turn a none result into a refusal.
 */
#include "zdr/query_results/kernels/executor/result_rules.hpp"

#include "zdr/query_results/column/result_type.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

namespace {

using rt = result_type;

// Being noreturn lets the value-returning functions below end in this call without a return after
// it.
[[noreturn]] void refuse() { throw_api_exception(zdr_e_incompatible_type); }

// Both orders of a pair of types.
constexpr bool either_way(std::int32_t left, std::int32_t right, rt a, rt b) noexcept
{
    return (left == a && right == b) || (left == b && right == a);
}

std::int32_t negation_type(std::int32_t type)
{
    if (type == rt::none || type == rt::double_value || type == rt::int64) return type;
    if (type == rt::count) return code_of(rt::int64);
    refuse();
}

std::int32_t logarithm_type(std::int32_t left, std::int32_t right)
{
    // none wins before the numeric test, so none with string gives none, while double with string
    // is refused.
    if (left == rt::none || right == rt::none) return code_of(rt::none);
    if (is_numeric(left) && is_numeric(right)) return code_of(rt::double_value);
    refuse();
}

std::int32_t count_pair_type(std::int32_t left, std::int32_t right)
{
    if (left == rt::count && right == rt::count) return code_of(rt::int64);
    refuse();
}

std::int32_t count_type(std::int32_t type)
{
    if (type == rt::count) return code_of(rt::int64);
    refuse();
}

std::int32_t rounding_type(std::int32_t type, rt numeric_result)
{
    // An untyped operand keeps its code where the kernel writes doubles; an
    // int64-writing form makes an int64 column (the untyped code would select
    // the double storage, which that kernel cannot write).
    if (type == rt::none) return numeric_result == rt::int64 ? code_of(rt::int64) : code_of(rt::none);
    if (is_numeric(type)) return code_of(numeric_result);
    refuse();
}

} // namespace

std::int32_t arithmetic_result_type(std::int32_t left, std::int32_t right)
{
    // Equal codes pass through whatever they are, so string with string gives string here; only
    // unequal pairs reach the numeric promotions.
    if (left == right) return left;
    if (left == rt::none || right == rt::none) return code_of(rt::none);
    if (either_way(left, right, rt::double_value, rt::int64) || either_way(left, right, rt::double_value, rt::count))
        return code_of(rt::double_value);
    if (either_way(left, right, rt::int64, rt::count)) return code_of(rt::int64);
    refuse();
}

std::int32_t comparison_result_type(std::int32_t left, std::int32_t right)
{
    // Unlike arithmetic, none does not carry over: the result column is int64 even when both
    // operands are untyped.
    if (left == right || left == rt::none || right == rt::none) return code_of(rt::int64);
    if (either_way(left, right, rt::double_value, rt::int64) || either_way(left, right, rt::double_value, rt::count) ||
        either_way(left, right, rt::int64, rt::count) || either_way(left, right, rt::blob, rt::string))
        return code_of(rt::int64);
    refuse();
}

std::int32_t unary_math_result_type(std::int32_t type)
{
    if (is_numeric(type)) return code_of(rt::double_value);
    if (type == rt::none) return code_of(rt::none);
    refuse();
}

std::int32_t concat_result_type(std::int32_t left, std::int32_t right)
{
    if (left == rt::none || right == rt::none) return code_of(rt::none);
    // blob with blob stays blob; blob with string, in either order, becomes string.
    if (is_text(left) && is_text(right)) return left == right ? left : code_of(rt::string);
    // int64 is the only non-text partner, and just one side may be int64: int64 with int64 is
    // refused.
    if ((is_text(left) && right == rt::int64) || (left == rt::int64 && is_text(right))) return code_of(rt::string);
    refuse();
}

std::int32_t result_type_of(result_rule rule, std::int32_t left, std::int32_t right)
{
    switch (rule) {
    case result_rule::comparison: return comparison_result_type(left, right);
    case result_rule::arithmetic: return arithmetic_result_type(left, right);
    case result_rule::concat: return concat_result_type(left, right);
    case result_rule::logarithm: return logarithm_type(left, right);
    case result_rule::count_pair: return count_pair_type(left, right);
    default: refuse();
    }
}

std::int32_t result_type_of(result_rule rule, std::int32_t operand)
{
    switch (rule) {
    case result_rule::unary_math: return unary_math_result_type(operand);
    case result_rule::negation: return negation_type(operand);
    case result_rule::count: return count_type(operand);
    // Both rounding rules share one function and differ in the column type passed: an int64
    // operand gives double here and int64 in the next case.
    case result_rule::rounding_to_double: return rounding_type(operand, rt::double_value);
    case result_rule::rounding_to_int64: return rounding_type(operand, rt::int64);
    default: refuse();
    }
}

} // namespace zdr::query
