// "<", "<=", ">" and ">=" of conditions: exact comparisons, no tolerance.
#include "zdr/query/evaluation/predicate/comparison.hpp"
#include "zdr/query/evaluation/predicate/family_heads.hpp"

#include <functional>

namespace zdr::query::predicate {

namespace {

template <typename Order>
struct ordering_rule {
    static constexpr bool lists = false;
    static constexpr bool none_none = false;
    static bool doubles(double a, double b) noexcept { return Order{}(a, b); }
    template <typename T>
    static bool order_of(T a, T b) noexcept
    {
        return Order{}(a, b);
    }
    static bool holds(int c) noexcept { return Order{}(c, 0); }
};

} // namespace

operand_variant less_operands(const operand_variant& left, const operand_variant& right)
{
    return compare_operands<ordering_rule<std::less<>>>(left, right);
}

operand_variant less_equal_operands(const operand_variant& left, const operand_variant& right)
{
    return compare_operands<ordering_rule<std::less_equal<>>>(left, right);
}

operand_variant greater_operands(const operand_variant& left, const operand_variant& right)
{
    return compare_operands<ordering_rule<std::greater<>>>(left, right);
}

operand_variant greater_equal_operands(const operand_variant& left, const operand_variant& right)
{
    return compare_operands<ordering_rule<std::greater_equal<>>>(left, right);
}

} // namespace zdr::query::predicate
