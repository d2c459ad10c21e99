// Cheap tests that let the expression grammar skip alternatives that cannot
// match where they stand. Each one only looks at the text (after the white
// space the skipper would skip) and never moves the position: placed before
// an alternative whose every match begins with what it accepts, it changes
// no result, only saves the attempts (and their attributes) that were bound
// to fail. Private to the expression grammar's sources.
#pragma once

#include <array>
#include <string_view>

#include <boost/spirit/home/qi/parser.hpp>
#include <boost/spirit/home/qi/skip_over.hpp>
#include <boost/spirit/home/support/info.hpp>
#include <boost/spirit/home/support/unused.hpp>

#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/typed_parser.hpp"

namespace zdr::query::detail {

// A set of bytes, tested by table.
class byte_set {
public:
    // Every byte of `members`; ASCII letters in both cases when `fold`.
    constexpr byte_set(std::string_view members, bool fold) noexcept
    {
        for (const char ch : members) {
            add(ch);
            if (fold && ch >= 'a' && ch <= 'z') add(static_cast<char>(ch - 'a' + 'A'));
            if (fold && ch >= 'A' && ch <= 'Z') add(static_cast<char>(ch - 'A' + 'a'));
        }
    }

    constexpr void add(char ch) noexcept { bits_[static_cast<unsigned char>(ch)] = true; }

    [[nodiscard]] constexpr bool contains(char ch) const noexcept { return bits_[static_cast<unsigned char>(ch)]; }

private:
    std::array<bool, 256> bits_{};
};

// A Spirit parser that consumes nothing: it skips white space on a copy of
// the position and asks `Derived::test(position, last, skipper)` whether the
// alternative behind it can match there. `Derived::name` is what a failed
// match reports.
template <typename Derived>
struct peek_parser : ::zdr::query::grammar::typed_parser<Derived, boost::spirit::unused_type> {
    template <typename Context, typename Skipper, typename Attribute>
    bool parse(grammar_iterator& first, const grammar_iterator& last, Context&, const Skipper& skipper,
               Attribute&) const
    {
        grammar_iterator p = first;
        boost::spirit::qi::skip_over(p, last, skipper);
        return static_cast<const Derived&>(*this).test(p, last, skipper);
    }

    template <typename Context>
    boost::spirit::info what(Context&) const
    {
        return boost::spirit::info(Derived::name);
    }
};

// Matches where the next byte after white space is one of `set`; fails at
// the end of the text.
struct first_byte_in : peek_parser<first_byte_in> {
    static constexpr const char* name = "first byte";
    const byte_set* set;

    explicit first_byte_in(const byte_set* s) noexcept : set{s} {}

    template <typename Skipper>
    bool test(grammar_iterator p, const grammar_iterator& last, const Skipper&) const
    {
        return p != last && set->contains(*p);
    }
};

// Matches unless the text after white space is an unquoted name (ASCII
// letter, "_" or "$", then ASCII letters, digits, "_" or "$") followed,
// after white space, by a byte outside `follow`. A quoted name or anything
// else passes: the alternative behind decides.
struct name_followed_by : peek_parser<name_followed_by> {
    static constexpr const char* name = "name";
    const byte_set* follow;

    explicit name_followed_by(const byte_set* f) noexcept : follow{f} {}

    static constexpr bool name_start(char ch) noexcept
    {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' || ch == '$';
    }

    static constexpr bool name_char(char ch) noexcept { return name_start(ch) || (ch >= '0' && ch <= '9'); }

    template <typename Skipper>
    bool test(grammar_iterator p, const grammar_iterator& last, const Skipper& skipper) const
    {
        if (p == last || !name_start(*p)) return true;
        ++p;
        while (p != last && name_char(*p)) ++p;
        boost::spirit::qi::skip_over(p, last, skipper);
        return p != last && follow->contains(*p);
    }
};

// Matches where a time point may begin after white space: a quote, a first
// letter of the named forms (DATE, TIMESTAMP, d, ts, DATETIME, epoch,
// yesterday, today, tomorrow, now, end_of_time), or four digits (every
// numeric form begins with a four-digit year).
struct time_point_start : peek_parser<time_point_start> {
    static constexpr const char* name = "time point";
    static constexpr byte_set named_first_bytes{"'dtyen", true};

    template <typename Skipper>
    bool test(grammar_iterator p, const grammar_iterator& last, const Skipper&) const
    {
        if (p == last) return false;
        if (named_first_bytes.contains(*p)) return true;
        for (int i = 0; i < 4; ++i, ++p)
            if (p == last || *p < '0' || *p > '9') return false;
        return true;
    }
};

// Where a literal may begin: a sign, a digit or a point (numbers and
// durations), a quote (strings, quoted time points) and the first letters
// of NULL, TRUE, FALSE and of the named time points (DATE, TIMESTAMP, d,
// ts, DATETIME, epoch, yesterday, today, tomorrow, now, end_of_time).
inline constexpr byte_set literal_first_bytes{"0123456789.+-'ntfdey", true};

// Where an operator tail may begin: the operator symbols and the first
// letters of AS, AT TIME ZONE, OR, AND, IS, [NOT] IN, [NOT] BETWEEN,
// [NOT] [I]LIKE.
inline constexpr byte_set tail_first_bytes{"=!<>|+-*/%&~aoinbl", true};

// Where a duration's count may begin.
inline constexpr byte_set count_first_bytes{"+-0123456789", false};

// Where a prefixed operand may begin ("-", "+", NOT), and where a member
// access or a window may follow an operand ("." or OVER).
inline constexpr byte_set prefix_first_bytes{"-+n", true};
inline constexpr byte_set postfix_first_bytes{".o", true};

// The first bytes of ip(...) and IF, and of a parenthesized operand or a
// sub-select.
inline constexpr byte_set letter_i_bytes{"i", true};
inline constexpr byte_set open_paren_bytes{"(", false};

// What follows the name of a call (its "(" or the "." of a two-part name),
// and the "." of a qualified star.
inline constexpr byte_set call_follow_bytes{"(.", false};
inline constexpr byte_set dot_follow_bytes{".", false};

} // namespace zdr::query::detail
