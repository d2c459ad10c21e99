// "=" and "!=" of conditions. Two doubles are equal when near-equal (the
// rule the column kernels use); an int64 or a bool meets a double exactly.
#include "zdr/query/evaluation/predicate/comparison.hpp"
#include "zdr/query/evaluation/predicate/family_heads.hpp"
#include "zdr/query_results/kernels/value_rules.hpp"

namespace zdr::query::predicate {

namespace {

struct equal_rule {
    static constexpr bool lists = true;
    static constexpr bool none_none = true;
    static constexpr bool nan_fails = false; // two NaN are near-equal
    static bool doubles(double a, double b) noexcept { return double_almost_equal(a, b); }
    template <typename T>
    static bool order_of(T a, T b) noexcept
    {
        return a == b;
    }
    static bool holds(int c) noexcept { return c == 0; }
};

struct not_equal_rule {
    static constexpr bool lists = true;
    static constexpr bool none_none = false;
    static constexpr bool nan_fails = false;
    static bool doubles(double a, double b) noexcept { return !double_almost_equal(a, b); }
    template <typename T>
    static bool order_of(T a, T b) noexcept
    {
        return a != b;
    }
    static bool holds(int c) noexcept { return c != 0; }
};

} // namespace

operand_variant equal_operands(const operand_variant& left, const operand_variant& right)
{
    return compare_operands<equal_rule>(left, right);
}

operand_variant not_equal_operands(const operand_variant& left, const operand_variant& right)
{
    return compare_operands<not_equal_rule>(left, right);
}

std::unique_ptr<kernels::row_word_test> equality_row_test(bool negated, const operand_variant& left,
                                                          const operand_variant& right, std::size_t& rows)
{
    return negated ? compare_row_test<not_equal_rule>(left, right, rows)
                   : compare_row_test<equal_rule>(left, right, rows);
}

} // namespace zdr::query::predicate
