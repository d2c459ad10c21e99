// "<", "<=", ">" and ">=" of conditions: exact comparisons, no tolerance.
#include "zdr/query/evaluation/predicate/comparison.hpp"
#include "zdr/query/evaluation/predicate/family_heads.hpp"

#include <functional>

namespace zdr::query::predicate {

namespace {

// One Order functor decides every form a comparison can take here: two doubles, two values of one
// type, or a finished three-way result. Both compare_operands and compare_row_test are
// instantiated with it, so an operator means the same on either path.
template <typename Order>
struct ordering_rule {
    static constexpr bool lists = false;
    static constexpr bool none_none = false;
    static constexpr bool nan_fails = true; // every IEEE ordering of a NaN is false
    static bool doubles(double a, double b) noexcept { return Order{}(a, b); }
    template <typename T>
    static bool order_of(T a, T b) noexcept
    {
        return Order{}(a, b);
    }
    // Takes a three-way result, negative when the left side is smaller. With c = -1, less and
    // less_equal hold; with c = 0, only less_equal and greater_equal do.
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

// Not written as the negation of less_equal_operands: for a NaN both orderings must be false, and
// negating one would make the other true.
operand_variant greater_operands(const operand_variant& left, const operand_variant& right)
{
    return compare_operands<ordering_rule<std::greater<>>>(left, right);
}

operand_variant greater_equal_operands(const operand_variant& left, const operand_variant& right)
{
    return compare_operands<ordering_rule<std::greater_equal<>>>(left, right);
}

std::unique_ptr<kernels::row_word_test> comparison_row_test(comparison_kind kind, const operand_variant& left,
                                                            const operand_variant& right, std::size_t& rows)
{
    switch (kind) {
    case comparison_kind::equal: return equality_row_test(false, left, right, rows);
    case comparison_kind::not_equal: return equality_row_test(true, left, right, rows);
    case comparison_kind::less: return compare_row_test<ordering_rule<std::less<>>>(left, right, rows);
    case comparison_kind::less_equal: return compare_row_test<ordering_rule<std::less_equal<>>>(left, right, rows);
    case comparison_kind::greater: return compare_row_test<ordering_rule<std::greater<>>>(left, right, rows);
    case comparison_kind::greater_equal:
        return compare_row_test<ordering_rule<std::greater_equal<>>>(left, right, rows);
    }
    // Reached only by a kind outside the six cases; rows then keeps the caller's value.
    return nullptr;
}

} // namespace zdr::query::predicate
