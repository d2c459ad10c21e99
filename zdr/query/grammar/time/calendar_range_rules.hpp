// Recurring calendar windows of the WITH MONTHS / DAYS / TIME clauses:
//
//   months range   := ["RANGE"] > "(" > month > "," > month > ")"
//   weekdays range := ["RANGE"] > "(" > weekday > "," > weekday > ")"
//   hours range    := ["RANGE"] > "(" > hours range impl > ")"
//   hours range impl := time of day
//                       > ("," (("-" > clock duration) | ("+" > clock duration) | time of day))
//   multi ranges   := "[" > range % "," > "]"     sorted, duplicates dropped
//                   | range                       a list of one
//
// RANGE is matched in any ASCII case with no word boundary; month and
// weekday names in any ASCII case, full or three-letter, as written (no
// order between them: (nov, feb) wraps). An hours window is ordered (the
// smaller end first) and computed in plain nanoseconds, without wrapping at
// midnight (23:00 + 2h ends at 25:00); a sum beyond the 64-bit range
// saturates. White space is skipped between elements, not inside a time or
// a duration.
//
// RANGE being optional, "(" is already an expectation point: these grammars
// never fail quietly, and write no labels (a failure names the label the
// enclosing grammar stored last).
#pragma once

#include <chrono>
#include <vector>

#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/time/calendar_symbols.hpp"
#include "zdr/query/grammar/time/duration_parsers.hpp"
#include "zdr/query/grammar/time/time_of_day_rule.hpp"
#include "zdr/time/interval.hpp"

namespace zdr::query::grammar {

class months_range_rule : public rule_grammar<zdr::time::month_interval, space_skipper> {
public:
    months_range_rule();

    month_table months;
};

class weekdays_range_rule : public rule_grammar<zdr::time::weekday_interval, space_skipper> {
public:
    weekdays_range_rule();

    weekday_table weekdays;
};

// How the second end of an hours window is written.
struct hours_range_end {
    int sign = 0; // -1: start minus offset, +1: start plus offset, 0: a time of day
    std::chrono::nanoseconds value{};
};

class hours_range_rule : public rule_grammar<zdr::time::time_of_day_interval, space_skipper> {
public:
    hours_range_rule();

    time_of_day_rule time;
    zdr::query::time_duration_parser offset;
    rule<hours_range_end()> minus_end;
    rule<hours_range_end()> plus_end;
    rule<hours_range_end()> time_end;
    rule<zdr::time::time_of_day_interval()> impl; // "hours range impl"
};

// "multi ranges" over any range grammar R.
template <typename Range, typename List>
class basic_multi_ranges_rule : public rule_grammar<List, space_skipper> {
public:
    basic_multi_ranges_rule();

    Range range;
    boost::spirit::qi::rule<iterator, List(), space_skipper> ranges_list; // "ranges list"
};

using multi_ranges_rule2 = basic_multi_ranges_rule<hours_range_rule, std::vector<zdr::time::time_of_day_interval>>;
using multi_ranges_rule3 = basic_multi_ranges_rule<weekdays_range_rule, std::vector<zdr::time::weekday_interval>>;
using multi_ranges_rule4 = basic_multi_ranges_rule<months_range_rule, std::vector<zdr::time::month_interval>>;

extern template class basic_multi_ranges_rule<hours_range_rule, std::vector<zdr::time::time_of_day_interval>>;
extern template class basic_multi_ranges_rule<weekdays_range_rule, std::vector<zdr::time::weekday_interval>>;
extern template class basic_multi_ranges_rule<months_range_rule, std::vector<zdr::time::month_interval>>;

// The three calendar clauses shared by the IN clause and the range
// generator, read in this order by both:
//
//   months clause := (KW WITH KW MONTHS) > "IN" > months multi ranges
//   days clause   := (KW WITH KW DAYS)   > "IN" > weekdays multi ranges
//   time clause   := (KW WITH KW TIME)   > "IN" > hours multi ranges
//
// Without both keywords a clause fails quietly and consumes nothing; IN
// matches in any case with no word boundary.
class calendar_clause_rules {
public:
    calendar_clause_rules();
    calendar_clause_rules(const calendar_clause_rules&) = delete;
    calendar_clause_rules& operator=(const calendar_clause_rules&) = delete;

    template <typename Signature>
    using rule = boost::spirit::qi::rule<iterator, Signature, space_skipper>;

    multi_ranges_rule2 times_of_day;
    multi_ranges_rule3 weekdays;
    multi_ranges_rule4 months;
    rule<std::vector<zdr::time::time_of_day_interval>()> with_time_clause;
    rule<std::vector<zdr::time::weekday_interval>()> with_days_clause;
    rule<std::vector<zdr::time::month_interval>()> with_months_clause;
};

} // namespace zdr::query::grammar
