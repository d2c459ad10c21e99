// Word-bounded keywords.
//
// keyword_directive()[p] matches p (a case-insensitive literal or symbol table)
// and then refuses when the next byte is an identifier character: an ASCII
// digit, an ASCII letter or "_". The end of the input and every other byte,
// 0x80-0xFF included, pass. A failed boundary fails the whole match: a
// shorter key of a table is not tried. In an expectation failure the element
// is described as "distinct" around the inner description.
//
// Keyword literals are written qi::ascii::no_case["select"]: their lower and
// upper forms are computed once with the ASCII mapping, and matching only
// compares bytes.
#pragma once

#include <utility>

#include <boost/spirit/home/qi/char/char.hpp>
#include <boost/spirit/repository/include/qi_distinct.hpp>

namespace zdr::query::grammar {

// The identifier characters a keyword must not be followed by.
inline constexpr char keyword_tail_chars[] = "0-9a-zA-Z_";

using keyword_tail_type = decltype(boost::spirit::standard::char_(keyword_tail_chars));
using keyword_directive_type =
    decltype(boost::spirit::repository::qi::distinct(std::declval<const keyword_tail_type&>()));

// The process-wide directive, built on first use and read-only afterwards.
const keyword_directive_type& keyword_directive();

} // namespace zdr::query::grammar
