// "*", "/", "%" and "&" of conditions. An integer divisor of zero gives the
// int64 null; a double divided by a double zero gives NaN, while a double
// quotient with an integer side follows IEEE (x / 0 is an infinity). The
// double remainder is the IEEE one (5.0 % 3.0 is -1.0). The smallest int64
// is the null, so INT64_MIN / -1 and INT64_MIN % -1 never reach the divider.
#include "zdr/query/evaluation/predicate/arithmetic.hpp"
#include "zdr/query/evaluation/predicate/family_heads.hpp"

namespace zdr::query::predicate {

namespace {

// True for two bools. divide_rule uses it to leave bool / bool without a result kind, whereas
// times_rule gives that pair one.
template <typename A, typename B>
inline constexpr bool both_flags = std::is_same_v<A, bool>&& std::is_same_v<B, bool>;

// Each rule struct is a set of static members handed to arithmetic_operands as a template
// argument: result maps the two operand kinds to the kind of the answer, void where the pair has
// no rule, and flags, ints or doubles computes one value.
struct times_rule {
    static constexpr bool none_absorbs = true;
    template <typename A, typename B>
    using result = std::conditional_t<is_number<A> && is_number<B>, number_result<A, B>, void>;

    // On 0 and 1 the logical and equals the product: true * false is false, as 1 * 0 is 0.
    static bool flags(bool a, bool b) noexcept { return a && b; }
    // Signed overflow of a plain * is undefined in C++, hence the call to wrapping_mul.
    static std::int64_t ints(std::int64_t a, std::int64_t b) noexcept { return zdr::time::wrapping_mul(a, b); }
    static double doubles(double a, double b, bool) noexcept { return a * b; }
};

struct divide_rule {
    static constexpr bool none_absorbs = true;
    template <typename A, typename B>
    using result = std::conditional_t<is_number<A> && is_number<B> && !both_flags<A, B>, number_result<A, B>, void>;

    static std::int64_t ints(std::int64_t a, std::int64_t b) noexcept
    {
        // Both pairs would be undefined for the built-in division; the second quotient would be
        // 2^63, one past the largest int64. Other quotients truncate toward zero: -7 / 2 is -3.
        if (b == 0 || (a == int64_null && b == -1)) return int64_null;
        return a / b;
    }
    static double doubles(double a, double b, bool both_doubles) noexcept
    {
        // The flag separates 1.0 / 0.0, which is NaN, from an int64 1 / 0.0, which is +infinity.
        // The test also catches -0.0, which equals 0.0.
        if (both_doubles && b == 0.0) return std::numeric_limits<double>::quiet_NaN();
        return a / b;
    }
};

// Narrower than divide_rule: a double pairs only with a double, and two bools have no result kind.
struct modulus_rule {
    static constexpr bool none_absorbs = true;
    template <typename A, typename B>
    using result =
        std::conditional_t<std::is_same_v<A, double> && std::is_same_v<B, double>, double,
                           std::conditional_t<(std::is_same_v<A, std::int64_t> &&
                                               (std::is_same_v<B, std::int64_t> || std::is_same_v<B, bool>)) ||
                                                  (std::is_same_v<A, bool> && std::is_same_v<B, std::int64_t>),
                                              std::int64_t, void>>;

    static std::int64_t ints(std::int64_t a, std::int64_t b) noexcept
    {
        if (b == 0) return int64_null;
        if (b == -1) return 0; // INT64_MIN % -1 traps on x86-64
        return a % b;
    }
    static double doubles(double a, double b, bool) noexcept
    {
        if (b == 0.0) return std::numeric_limits<double>::quiet_NaN();
        // The quotient is rounded to the nearest integer, ties to even, so 7.0 % 4.0 is 7 - 2 * 4
        // = -1.0, while the int64 7 % 4 is 3.
        return std::remainder(a, b);
    }
};

// A bool counts as 0 or 1, and the result is int64 even for two bools: true & 6 is 1 & 6 = 0.
struct bitwise_and_rule {
    static constexpr bool none_absorbs = false;
    template <typename A, typename B>
    using result = std::conditional_t<(std::is_same_v<A, bool> || std::is_same_v<A, std::int64_t>)&&(
                                          std::is_same_v<B, bool> || std::is_same_v<B, std::int64_t>),
                                      std::int64_t, void>;

    static std::int64_t ints(std::int64_t a, std::int64_t b) noexcept { return a & b; }
};

} // namespace

operand_variant times_operands(const operand_variant& left, const operand_variant& right)
{
    return arithmetic_operands<times_rule>(left, right);
}

operand_variant divide_operands(const operand_variant& left, const operand_variant& right)
{
    return arithmetic_operands<divide_rule>(left, right);
}

operand_variant modulus_operands(const operand_variant& left, const operand_variant& right)
{
    return arithmetic_operands<modulus_rule>(left, right);
}

operand_variant bitwise_and_operands(const operand_variant& left, const operand_variant& right)
{
    return arithmetic_operands<bitwise_and_rule>(left, right);
}

} // namespace zdr::query::predicate
