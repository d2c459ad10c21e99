// "+" and "-" of conditions. Time points take the right side as an exact
// duration; a difference below the epoch clamps to the epoch, as the time
// services do. "+" of two texts concatenates them.
#include "zdr/query/evaluation/predicate/arithmetic.hpp"
#include "zdr/query/evaluation/predicate/family_heads.hpp"
#include "zdr/time/arithmetic.hpp"

namespace zdr::query::predicate {

namespace {

template <typename T>
inline constexpr bool is_string_value = std::is_same_v<T, std::string_view> || std::is_same_v<T, std::string>;

// A pair with no branch in `result`, such as a time point and a number, comes out void, which
// arithmetic_operands turns into the invalid-types exception.
struct plus_rule {
    // Tested before the element types are, so none + text gives none instead of throwing.
    static constexpr bool none_absorbs = true;
    template <typename A, typename B>
    using result = std::conditional_t<
        is_number<A> && is_number<B>, number_result<A, B>,
        std::conditional_t<std::is_same_v<A, zdr::timespec> && std::is_same_v<B, zdr::timespec>, zdr::timespec,
                           std::conditional_t<is_string_value<A> && is_string_value<B>, std::string, void>>>;

    // Two bools stay a bool, so true + true is true, not 2; true + int64 1 goes through `ints` and
    // gives 2.
    static bool flags(bool a, bool b) noexcept { return a || b; }
    // Nulls never get here, as arithmetic_value returns first; otherwise the smallest int64 plus 1
    // would pass for a number.
    static std::int64_t ints(std::int64_t a, std::int64_t b) noexcept { return zdr::time::wrapping_add(a, b); }
    static double doubles(double a, double b, bool) noexcept { return a + b; }
    // `a` is a copy because add_duration changes it in place; the operand's own rows must stay as
    // they are.
    static zdr::timespec times(zdr::timespec a, const zdr::timespec& b) noexcept
    {
        zdr::time::add_duration(a, b);
        return a;
    }
    // Texts skip the null test of arithmetic_value, so an empty text joins as no characters: "" +
    // "ab" is "ab".
    static std::string strings(std::string_view a, std::string_view b)
    {
        std::string out;
        out.reserve(a.size() + b.size());
        out.append(a).append(b);
        return out;
    }
};

// Has no text branch, so text - text throws where text + text concatenates.
struct minus_rule {
    static constexpr bool none_absorbs = true;
    template <typename A, typename B>
    using result = std::conditional_t<
        is_number<A> && is_number<B>, number_result<A, B>,
        std::conditional_t<std::is_same_v<A, zdr::timespec> && std::is_same_v<B, zdr::timespec>, zdr::timespec, void>>;

    // Reads as a or not b: false - true is false, the other three pairs are true.
    static bool flags(bool a, bool b) noexcept { return a || !b; }
    static std::int64_t ints(std::int64_t a, std::int64_t b) noexcept { return zdr::time::wrapping_sub(a, b); }
    static double doubles(double a, double b, bool) noexcept { return a - b; }
    static zdr::timespec times(zdr::timespec a, const zdr::timespec& b) noexcept
    {
        zdr::time::sub_duration(a, b);
        return a;
    }
};

} // namespace

operand_variant plus_operands(const operand_variant& left, const operand_variant& right)
{
    return arithmetic_operands<plus_rule>(left, right);
}

operand_variant minus_operands(const operand_variant& left, const operand_variant& right)
{
    return arithmetic_operands<minus_rule>(left, right);
}

} // namespace zdr::query::predicate
