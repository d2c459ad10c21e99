/*
 * Turns a pattern operator and its two operands into one match node that holds a compiled regular
 * expression. The operator text is looked up in a table, which gives the node kind and tells
 * whether the right operand is in LIKE form. A LIKE pattern is translated first, and both routes
 * then meet in make_regex_match_condition, which compiles the literal and builds the node. An
 * empty optional reports an unknown operator or a right operand that is not a string literal,
 * while a pattern that is refused arrives as an exception.
 */
#include "zdr/query/expression/like_pattern.hpp"

#include <array>
#include <utility>

#include <boost/system/error_code.hpp>

#include "zdr/query/expression/factories.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::query {

namespace {

// The backslash is listed too, but like_pattern_to_regex handles it in an earlier branch, before
// this set is searched.
constexpr std::string_view regex_special = ".*+?^${}()|[]\\";

struct pattern_operator {
    std::string_view text;
    match_kind kind;
    bool like; // a LIKE pattern, translated before compiling
};

// Texts are compared whole, so "~" cannot shadow "~*" and the rows may stand in any order. Keep
// the array size equal to the number of rows: a spare element would have an empty text and so
// match an empty operator.
constexpr std::array<pattern_operator, 8> pattern_operators{{
    {"~", match_kind::match, false},
    {"!~", match_kind::no_match, false},
    {"~*", match_kind::insensitive_match, false},
    {"!~*", match_kind::no_insensitive_match, false},
    {"like", match_kind::match, true},
    {"not like", match_kind::no_match, true},
    {"ilike", match_kind::insensitive_match, true},
    {"not ilike", match_kind::no_insensitive_match, true},
}};

// The result points into the constant table, so it stays valid for the whole run and is not owned
// by the caller.
const pattern_operator* find_pattern_operator(std::string_view op) noexcept
{
    for (const pattern_operator& candidate : pattern_operators)
        if (candidate.text == op) return &candidate;
    return nullptr;
}

bool is_case_sensitive(match_kind kind) noexcept { return kind == match_kind::match || kind == match_kind::no_match; }

conditional_expression make_match_node(match_kind kind, conditional_expression left, regex_literal pattern)
{
    conditional_expression right(std::move(pattern));
    switch (kind) {
    case match_kind::match:
        return conditional_expression(make_conditional_match_node(std::move(left), std::move(right)));
    case match_kind::no_match:
        return conditional_expression(make_conditional_no_match_node(std::move(left), std::move(right)));
    case match_kind::insensitive_match:
        return conditional_expression(make_conditional_insensitive_match_node(std::move(left), std::move(right)));
    case match_kind::no_insensitive_match: break;
    }
    // The last kind leaves the switch and is built here, so the function returns a node on every
    // path without needing a default case.
    return conditional_expression(make_conditional_no_insensitive_match_node(std::move(left), std::move(right)));
}

} // namespace

// For example, "a%b_c.d" becomes "a.*b.c\.d": both wildcards are widened and the plain dot is
// escaped so that it matches only itself.
std::string like_pattern_to_regex(std::string_view pattern)
{
    std::string out;
    // Room for half as much again, 15 bytes for a pattern of 10; a pattern with more escapes or
    // percent signs just makes the string grow.
    out.reserve(pattern.size() + pattern.size() / 2);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%') {
            out += ".*";
        } else if (c == '_') {
            out += '.';
        } else if (c == '\\') {
            // The escaped byte goes through as written: "\%" stays "\%",
            // which the regular expression reads as a literal percent sign.
            if (i + 1 < pattern.size()) {
                out += '\\';
                // The increment consumes the escaped byte, so the next round cannot take it for a
                // wildcard.
                out += pattern[++i];
            }
        } else if (regex_special.find(c) != std::string_view::npos) {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<conditional_expression> make_regex_match_condition(match_kind kind, conditional_expression left,
                                                                 std::string pattern)
{
    regex_literal literal;
    literal.case_sensitive = is_case_sensitive(kind) ? 1 : 0;
    // compile() takes no arguments, so the case flag and the pattern have to be in the literal
    // before it is called.
    literal.pattern = std::move(pattern);
    if (const boost::system::error_code refused = literal.compile())
        throw_api_exception(zdr_e_invalid_regex, refused.message());
    return make_match_node(kind, std::move(left), std::move(literal));
}

std::optional<conditional_expression> make_like_condition(match_kind kind, conditional_expression left,
                                                          conditional_expression right)
{
    const auto* text = std::get_if<std::string>(&right.storage());
    if (text == nullptr) return std::nullopt;
    return make_regex_match_condition(kind, std::move(left), like_pattern_to_regex(*text));
}

std::optional<conditional_expression> make_pattern_condition(std::string_view op, conditional_expression left,
                                                             conditional_expression right)
{
    const pattern_operator* found = find_pattern_operator(op);
    if (found == nullptr) return std::nullopt;
    if (found->like) return make_like_condition(found->kind, std::move(left), std::move(right));
    // Not const, unlike in make_like_condition: the text is used as it stands and can be moved out
    // of the operand instead of copied.
    auto* text = std::get_if<std::string>(&right.storage());
    if (text == nullptr) return std::nullopt;
    return make_regex_match_condition(found->kind, std::move(left), std::move(*text));
}

bool is_pattern_operator(std::string_view op) noexcept { return find_pattern_operator(op) != nullptr; }

} // namespace zdr::query
