// Pattern conditions: the regular-expression operators (~, !~, ~*, !~*) and
// the LIKE family (like, not like, ilike, not ilike), which is translated into
// a regular expression first.
//
// Each makes one binary node over (tested condition, regex_literal); the
// literal is compiled once here, when the condition is built, and the string
// operand it came from is not kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zdr/query/expression/conditional_expression.hpp"

namespace zdr::query {

// The four pattern nodes; the ones named insensitive ignore case.
enum class match_kind : std::uint8_t {
    match,
    no_match,
    insensitive_match,
    no_insensitive_match,
};

// A LIKE pattern as a regular expression, byte by byte: "%" becomes ".*",
// "_" becomes "." (one byte, not one character), a backslash keeps itself and
// the byte after it (a trailing backslash is dropped), the 14 characters
// .*+?^${}()|[]\ are escaped, every other byte is copied. No anchors: the
// matcher takes whole texts only.
[[nodiscard]] std::string like_pattern_to_regex(std::string_view pattern);

// The node of `kind` over `left` and the pattern literal (case-sensitive for
// match and no_match). A pattern that is not empty and does not compile
// throws zdr::api_exception 0xc2000043 with the query error's text "the
// regular expression is invalid": a condition over a broken pattern would
// silently match only the empty text, and the statement fails with that
// error wherever the condition is built (the parse reports it as query
// error 4).
[[nodiscard]] std::optional<conditional_expression>
make_regex_match_condition(match_kind kind, conditional_expression left, std::string pattern);

// As make_regex_match_condition with `right`, a string literal, read as a
// LIKE pattern. Empty when `right` is not a string literal; throws as
// make_regex_match_condition.
[[nodiscard]] std::optional<conditional_expression> make_like_condition(match_kind kind, conditional_expression left,
                                                                        conditional_expression right);

// The condition of one of the eight pattern operator texts (exact, lower
// case: "~", "!~", "~*", "!~*", "like", "not like", "ilike", "not ilike").
// Empty for any other text or when `right` is not a string literal; a
// pattern that does not compile throws as make_regex_match_condition.
[[nodiscard]] std::optional<conditional_expression>
make_pattern_condition(std::string_view op, conditional_expression left, conditional_expression right);

// True for the eight texts above.
[[nodiscard]] bool is_pattern_operator(std::string_view op) noexcept;

} // namespace zdr::query
