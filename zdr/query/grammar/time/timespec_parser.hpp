// The grammar "timespec": a time point written as a keyword, a date and time,
// a date or a bare year, as a zdr::timespec (UTC, no time zones).
//
//   time_point      := keyword ["()"] | date_time_point | date_point | year_point
//   keyword         := epoch | yesterday | today | tomorrow | now | end_of_time
//                      (any case, longest match, no word boundary: "nowhere"
//                      reads "now" and leaves "here")
//   date_time_point := date_point ("t" | "T") time [ "z" | "Z" ]
//   date_point      := YYYY "-" M[M] "-" D[D], a real day of the calendar
//   year_point      := YYYY, 1 January of that year
//
// Alternatives are tried in that order, so an incomplete date falls back to
// its year: "2021-06" reads 2021-01-01 and leaves "-06". A token written
// exactly like a date (YYYY-MM-DD, no further digit) that names no day of
// the calendar ("2021-02-30") is a syntax error at its first digit, never
// its year. Raw characters, no skipping; a match need not reach the end of
// the input. The other error raised is the "fraction uint" expectation
// failure of the time of day (a "." after the seconds not followed by one to
// nine digits).
#pragma once

#include <boost/spirit/include/qi_grammar.hpp>
#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/time/relative_time_symbols.hpp"
#include "zdr/query/grammar/time/time_of_day_rule.hpp"
#include "zdr/time/calendar.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

class timespec_parser : public boost::spirit::qi::grammar<grammar_iterator, zdr::timespec()> {
public:
    timespec_parser();
    ~timespec_parser();

    // Runs the start rule from first; on a match first is moved past the time
    // point and out holds it. Throws boost::spirit::qi::expectation_failure
    // on a malformed fraction of a second or an impossible date.
    bool parse(grammar_iterator& first, grammar_iterator last, zdr::timespec& out) const;

    template <typename Signature>
    using rule = boost::spirit::qi::rule<grammar_iterator, Signature>;

    ::zdr::query::grammar::relative_time_table keywords;
    ::zdr::query::grammar::time_of_day_rule time;

    rule<zdr::timespec()> keyword_point;
    rule<zdr::timespec()> year_point;
    rule<zdr::time::civil_date()> calendar_date;
    rule<zdr::timespec()> date_point;
    rule<zdr::timespec()> date_time_point;
    rule<zdr::timespec()> time_point;
};

} // namespace zdr::query
