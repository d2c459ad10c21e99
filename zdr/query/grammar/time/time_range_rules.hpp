// Time ranges: one range, a list of ranges, and the IN clause of statements.
//
//   time range     := ["RANGE"] > ("(" time ranges impl ")")
//   time ranges impl := time point "," (("-" duration) | ("+" duration) | time point)
//   multi ranges   := "[" > time range % "," > "]"    sorted, duplicates dropped
//                   | time range                     a list of one
//   time range(s)  := label "[RANGE(begin, end or +/-offset), ...]"
//                     > multi ranges > [months clause] > [days clause]
//                     > [time clause] > [label "WITH" KW WITH datepart]
//
// An offset moves the first bound by a calendar duration (signed counts,
// its own sign combining with the written one: +-1d moves back a day), with
// the calendar arithmetic of zdr/time/arithmetic.hpp: the first non-zero of
// years, months and days, else the exact part. The two bounds are ordered
// (earlier first); equal bounds are kept. White space is skipped between
// elements, also between a sign and its duration.
//
// "time range" never fails quietly: after the optional RANGE a missing "(",
// bound, "," or ")" is an expectation failure. The calendar clauses and the
// DATEPART part are each read at most once, in the order above; one written
// out of order is left unread for the statement. Only "time range(s)"
// stores labels; after a complete IN clause the label is "WITH" (or the
// last one the DATEPART grammar stored once the word WITH was read).
#pragma once

#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/time/calendar_range_rules.hpp"
#include "zdr/query/grammar/time/datepart_filter_rule.hpp"
#include "zdr/query/grammar/time/duration_parsers.hpp"
#include "zdr/query/grammar/time/generalized_timespec_rule.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/interval.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query::grammar {

// How the second bound of a range is written: an offset from the first
// bound, or a time point of its own.
struct range_end {
    int sign = 0; // -1: first bound minus offset, +1: plus offset, 0: point
    zdr::time::duration offset;
    zdr::timespec point{};
};

// The second bound as a time point.
[[nodiscard]] zdr::timespec resolve_range_end(const zdr::timespec& begin, const range_end& end) noexcept;

// The three forms of a second bound over the grammars of the owner.
class range_end_rules {
public:
    range_end_rules(const generalized_timespec_rule& time_point, const zdr::query::datetime_duration_parser& offset);
    range_end_rules(const range_end_rules&) = delete;
    range_end_rules& operator=(const range_end_rules&) = delete;

    boost::spirit::qi::rule<iterator, range_end(), space_skipper> start;
};

class time_range_rule : public rule_grammar<zdr::time::interval, space_skipper> {
public:
    time_range_rule();

    generalized_timespec_rule time_point;
    zdr::query::datetime_duration_parser offset;
    range_end_rules end;
    rule<zdr::time::interval()> impl; // "time ranges impl"
};

using multi_ranges_rule = basic_multi_ranges_rule<time_range_rule, zdr::time::interval_list>;
extern template class basic_multi_ranges_rule<time_range_rule, zdr::time::interval_list>;

class time_ranges_rule : public labelled_grammar<zdr::query::time_ranges_clause> {
public:
    // The context receives the labels (also those of the DATEPART filter);
    // null writes none.
    explicit time_ranges_rule(error_context* context);

    multi_ranges_rule ranges;
    calendar_clause_rules calendar;
    datepart_filter_rule datepart;
    rule<zdr::time::datepart_filter()> with_datepart_clause;
};

} // namespace zdr::query::grammar
