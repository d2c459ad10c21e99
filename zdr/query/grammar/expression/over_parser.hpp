// Windows of window functions: the grammars "over" (OVER(...) after a
// function) and "named window" (one WINDOW name AS (...) of a SELECT).
//
//   over        := (label "OVER" KW"OVER") > "(" > (reference | definition) > ")"
//   reference   := name that does not begin with PARTITION or RANGE (any case)
//   definition  := [partition] [range]
//   named window:= NC"WINDOW" > name > (label "AS" KW"AS") > "(" > [partition]
//                  [named range] > ")"
//   partition   := NC"PARTITION" > NC"BY" > name % ","
//   range       := NC"RANGE" "(" bound label "','" "," bound ")"
//   named range := NC"RANGE" "(" bound label "," KW"," bound ")"
//                  (the comma must not be followed by a letter, digit or "_")
//   bound       := "$unbounded" | "$timestamp" "-" duration
//                | "$timestamp" "+" duration | "$timestamp" | time point
//                | "-" duration | "+" duration
//
// KW: a whole word in any ASCII case; NC: the letters in any ASCII case with
// no boundary test. "$timestamp" and "$unbounded" are case-sensitive. A
// range is a plain sequence: when it does not match, the window takes the
// unbounded range and the closing parenthesis is then expected where RANGE
// stands. A bound written with "-" is the negated duration brought back to
// nanoseconds 0..999,999,999 ($timestamp - 1500ms: seconds -2, nanoseconds
// 500,000,000). Syntax errors name the label stored last.
//
// Both grammars are built once and only read while parsing; labels go to
// the owner's error context (none with a null context).
#pragma once

#include <boost/spirit/include/qi_grammar.hpp>
#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/time/duration_parsers.hpp"
#include "zdr/query/grammar/time/generalized_timespec_rule.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"

namespace zdr::query {

// The rules both grammars share.
class window_rules : public expect_parser_base {
public:
    explicit window_rules(::zdr::query::grammar::error_context* context);
    window_rules(const window_rules&) = delete;
    window_rules& operator=(const window_rules&) = delete;

    template <typename Signature>
    using rule = boost::spirit::qi::rule<grammar_iterator, Signature, ::zdr::query::grammar::space_skipper>;

    ::zdr::query::grammar::generalized_timespec_rule time_point;
    datetime_duration_parser duration;
    ::zdr::query::grammar::identifier_rule identifier;
    rule<partition_clause()> partition;
    rule<range_clause::timestamp_offset()> timestamp_offset;
    rule<window_bound()> bound;
};

class over_parser
    : public window_rules,
      public boost::spirit::qi::grammar<grammar_iterator, over_clause(), ::zdr::query::grammar::space_skipper> {
public:
    explicit over_parser(::zdr::query::grammar::error_context* context);

    rule<range_clause()> range;
    rule<over_clause()> window_reference;
    rule<over_clause()> window_spec;
    rule<over_clause()> start;
};

// Yields the window's name, partition and range as an over_clause.
class named_window_parser
    : public window_rules,
      public boost::spirit::qi::grammar<grammar_iterator, over_clause(), ::zdr::query::grammar::space_skipper> {
public:
    explicit named_window_parser(::zdr::query::grammar::error_context* context);

    rule<range_clause()> range;
    rule<over_clause()> start;
};

} // namespace zdr::query
