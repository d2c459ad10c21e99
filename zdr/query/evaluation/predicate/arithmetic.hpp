// Arithmetic over operand pairs: one template, one rule per operator.
// Included by the arithmetic family sources only.
//
// A rule names the pairs it has (`result<A, B>`, void for none) and the
// value of one pair. Shared rules: none on either side gives none (unless
// the rule says otherwise); the result is a double as soon as one side is a
// double, else an int64, a bool meeting an int64 as 0 or 1; a value with a
// sequence gives a new vector of the sequence's rows. A null int64 or time
// point (or a NaN) on either side gives the null of the result: the smallest
// int64 is the null of a column, and letting it take part as a number would
// turn a null row into an ordinary value.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "zdr/query/evaluation/predicate/operand_views.hpp"
#include "zdr/time/wrapping.hpp"

namespace zdr::query::predicate {

template <typename T>
[[nodiscard]] constexpr T null_of() noexcept
{
    if constexpr (std::is_same_v<T, std::int64_t>)
        return int64_null;
    else if constexpr (std::is_same_v<T, double>)
        return std::numeric_limits<double>::quiet_NaN();
    else
        return zdr::null_timespec;
}

// The number kind of a pair: bool, int64 or double.
template <typename A, typename B>
using number_result =
    std::conditional_t<std::is_same_v<A, double> || std::is_same_v<B, double>, double,
                       std::conditional_t<std::is_same_v<A, bool> && std::is_same_v<B, bool>, bool, std::int64_t>>;

template <typename Rule, typename A, typename B>
[[nodiscard]] inline auto arithmetic_value(const A& a, const B& b)
{
    using Out = typename Rule::template result<A, B>;
    if constexpr (std::is_same_v<Out, std::string>) {
        return Rule::strings(text_of(a), text_of(b));
    } else if constexpr (std::is_same_v<Out, bool>) {
        return Rule::flags(a, b);
    } else {
        if (is_null(a) || is_null(b)) return null_of<Out>();
        if constexpr (std::is_same_v<Out, zdr::timespec>)
            return Rule::times(a, b);
        else if constexpr (std::is_same_v<Out, double>)
            return Rule::doubles(to_double(a), to_double(b), std::is_same_v<A, double> && std::is_same_v<B, double>);
        else
            return Rule::ints(to_int64(a), to_int64(b));
    }
}

template <typename Rule>
[[nodiscard]] operand_variant arithmetic_operands(const operand_variant& left, const operand_variant& right)
{
    return with_views(left, right, [](const auto& l, const auto& r) -> operand_variant {
        using L = std::remove_cvref_t<decltype(l)>;
        using R = std::remove_cvref_t<decltype(r)>;
        if constexpr (Rule::none_absorbs && (std::is_same_v<L, none_view> || std::is_same_v<R, none_view>)) {
            return none_operand{};
        } else if constexpr (std::is_same_v<L, none_view> || std::is_same_v<R, none_view> ||
                             std::is_same_v<L, opaque_view> || std::is_same_v<R, opaque_view>) {
            throw_invalid_types_for_operation();
        } else {
            using A = typename L::element;
            using B = typename R::element;
            using Out = typename Rule::template result<A, B>;
            if constexpr (std::is_void_v<Out>) {
                throw_invalid_types_for_operation();
            } else if constexpr (is_one<L> && is_one<R>) {
                return arithmetic_value<Rule>(l.value, r.value);
            } else {
                const std::size_t n = pair_rows(l, r);
                const auto a = reader(l);
                const auto b = reader(r);
                return kernels::map_rows<Out>(n, [&](std::size_t i) { return arithmetic_value<Rule>(a[i], b[i]); });
            }
        }
    });
}

} // namespace zdr::query::predicate
