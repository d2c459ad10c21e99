// Pattern matches of conditions (~, !~, ~*, !~*, LIKE and their negations):
// a text, or a text per row, against a pattern literal; whole-text matching.
#include "zdr/query/evaluation/predicate/family_heads.hpp"
#include "zdr/query/evaluation/predicate/operand_views.hpp"
#include "zdr/query/expression/regex_match.hpp"

namespace zdr::query::predicate {

// The pattern must be the right operand; a literal on the left with text on the right throws.
operand_variant match_operands(const operand_variant& left, const operand_variant& right, bool negated)
{
    const auto* pattern = std::get_if<const regex_literal*>(&right);
    if (pattern == nullptr) throw_invalid_types_for_operation();
    const regex_literal& literal = **pattern;
    return with_view(left, [&](const auto& l) -> operand_variant {
        using L = std::remove_cvref_t<decltype(l)>;
        if constexpr (std::is_same_v<L, one<std::string_view>>) {
            // Comparing with negated flips the result only when it is set: a match gives true !=
            // true, so false, under a negated operator.
            return regex_matches(literal, l.value) != negated;
        } else if constexpr (is_many<L>) {
            // The element type is tested at compile time, not per row, so a column of non-text
            // values throws even when it has no rows.
            if constexpr (is_text<typename L::element>) {
                const auto rows = l.values;
                return make_bitmap_operand(kernels::build_row_bitmap(
                    rows.size(), [&](std::size_t i) { return regex_matches(literal, text_of(rows[i])) != negated; }));
            } else {
                throw_invalid_types_for_operation();
            }
        } else {
            throw_invalid_types_for_operation();
        }
    });
}

} // namespace zdr::query::predicate
