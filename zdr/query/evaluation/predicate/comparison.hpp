// The six comparisons over operand pairs: one template, one rule per
// operator. Included by equality.cpp and ordering.cpp only.
//
// Kinds that meet: numbers (a bool counts as 0 or 1; an int64 meets a
// double as the nearest double), time points (seconds, then nanoseconds),
// texts (unsigned bytes, a proper prefix first; a blob view never meets a
// shared-buffer view), two patterns (flag, then pattern text) and, for = and
// != only, two FIND requests. A null on either side makes the rule false.
// A shared-buffer row without bytes is null too: a null symbol or text is
// held that way, and the nodes never order or match it, so the client may
// not either (an empty text is null everywhere else). none against none is true for = only; none against a sequence is a
// bitmap with no row, against anything else false.
#pragma once

#include <cmath>
#include <cstddef>
#include <memory>
#include <type_traits>

#include "zdr/query/evaluation/predicate/operand_views.hpp"
#include "zdr/query/expression/find_request.hpp"
#include "zdr/query/expression/regex_literal.hpp"

namespace zdr::query::predicate {

template <typename Rule, typename A, typename B>
inline constexpr bool
    comparable = (is_number<A> && is_number<B>) ||
                 (std::is_same_v<A, zdr::timespec> && std::is_same_v<B, zdr::timespec>) ||
                 (is_text<A> && is_text<B> &&
                  !((std::is_same_v<A, byte_range> && std::is_same_v<B, shared_buffer>) ||
                    (std::is_same_v<A, shared_buffer> && std::is_same_v<B, byte_range>))) ||
                 (std::is_same_v<A, const regex_literal*> && std::is_same_v<B, const regex_literal*>) ||
                 (Rule::lists && std::is_same_v<A, const find_request*> && std::is_same_v<B, const find_request*>);

template <typename Rule, typename A, typename B>
[[nodiscard]] inline bool compare_values(const A& a, const B& b) noexcept
{
    if constexpr (std::is_same_v<A, double> && std::is_same_v<B, double> && Rule::nan_fails) {
        return Rule::doubles(a, b); // a NaN already fails the IEEE test: no branch per row
    } else if constexpr (is_number<A> && is_number<B>) {
        if (is_null(a) || is_null(b)) return false;
        if constexpr (std::is_same_v<A, double> && std::is_same_v<B, double>)
            return Rule::doubles(a, b);
        else if constexpr (std::is_same_v<A, double> || std::is_same_v<B, double>)
            return Rule::order_of(to_double(a), to_double(b));
        else
            return Rule::order_of(to_int64(a), to_int64(b));
    } else if constexpr (std::is_same_v<A, zdr::timespec>) {
        if (is_null(a) || is_null(b)) return false;
        return Rule::holds(compare_times(a, b));
    } else if constexpr (is_text<A>) {
        if (is_null(a) || is_null(b)) return false;
        return Rule::holds(compare_bytes(text_of(a), text_of(b)));
    } else if constexpr (std::is_same_v<A, const regex_literal*>) {
        if (a->case_sensitive != b->case_sensitive) return Rule::holds(a->case_sensitive < b->case_sensitive ? -1 : 1);
        return Rule::holds(compare_bytes(a->pattern, b->pattern));
    } else {
        return Rule::holds(*a == *b ? 0 : 1);
    }
}

template <typename Rule>
[[nodiscard]] operand_variant compare_operands(const operand_variant& left, const operand_variant& right)
{
    return with_views(left, right, [](const auto& l, const auto& r) -> operand_variant {
        using L = std::remove_cvref_t<decltype(l)>;
        using R = std::remove_cvref_t<decltype(r)>;
        if constexpr (std::is_same_v<L, none_view> || std::is_same_v<R, none_view>) {
            if constexpr (std::is_same_v<L, none_view> && std::is_same_v<R, none_view>)
                return Rule::none_none;
            else if constexpr (is_many<L>)
                return make_bitmap_operand(kernels::all_false_row_bitmap(l.size()));
            else if constexpr (is_many<R>)
                return make_bitmap_operand(kernels::all_false_row_bitmap(r.size()));
            else
                return false;
        } else if constexpr (std::is_same_v<L, opaque_view> || std::is_same_v<R, opaque_view>) {
            throw_invalid_types_for_operation();
        } else {
            using A = typename L::element;
            using B = typename R::element;
            if constexpr (!comparable<Rule, A, B>) {
                throw_invalid_types_for_operation();
            } else if constexpr (is_one<L> && is_one<R>) {
                return compare_values<Rule>(l.value, r.value);
            } else {
                const std::size_t n = pair_rows(l, r);
                const auto a = reader(l);
                const auto b = reader(r);
                return make_bitmap_operand(
                    kernels::build_row_bitmap(n, [&](std::size_t i) { return compare_values<Rule>(a[i], b[i]); }));
            }
        }
    });
}

// The comparison as a row test for a chain evaluated in one pass: made when
// at least one side holds rows and the kinds meet, with `rows` set to the
// rows it covers; null for every other pair, whose answer compare_operands
// gives (a constant, a bitmap of no row, or the type error). The test keeps
// views of the operands: they must outlive it.
template <typename Rule>
[[nodiscard]] std::unique_ptr<kernels::row_word_test> compare_row_test(const operand_variant& left,
                                                                       const operand_variant& right, std::size_t& rows)
{
    return with_views(left, right, [&](const auto& l, const auto& r) -> std::unique_ptr<kernels::row_word_test> {
        using L = std::remove_cvref_t<decltype(l)>;
        using R = std::remove_cvref_t<decltype(r)>;
        if constexpr (!(is_one<L> || is_many<L>) || !(is_one<R> || is_many<R>)) {
            return nullptr;
        } else if constexpr (!(is_many<L> || is_many<R>) ||
                             !comparable<Rule, typename L::element, typename R::element>) {
            return nullptr;
        } else {
            rows = pair_rows(l, r);
            auto test = [l, r](std::size_t i) noexcept { return compare_values<Rule>(reader(l)[i], reader(r)[i]); };
            return std::make_unique<kernels::typed_row_word_test<decltype(test)>>(std::move(test));
        }
    });
}

} // namespace zdr::query::predicate
