// The range generator of a time-ranges ASOF JOIN ("time ranges generator"):
//
//   generator := ["RANGE"] > "(" > time ranges impl > "," > step > ")"
//                > [months clause] > [days clause] > [time clause]
//   time ranges impl := time point "," (("-" duration) | ("+" duration) | time point)
//
// One range, bounds ordered as in time_range_rules.hpp; the step is a
// duration with unsigned counts (no sign at all, not even "+"; zero is
// accepted). Every field of the record is written by a parse: a calendar
// clause that is not written gives an empty list. The clauses are read in
// this order only, at most once each.
//
// Never fails quietly: after the optional RANGE every element is an
// expectation point (the range as a whole is described "time ranges impl").
// Writes no labels.
#pragma once

#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/time/calendar_range_rules.hpp"
#include "zdr/query/grammar/time/duration_parsers.hpp"
#include "zdr/query/grammar/time/generalized_timespec_rule.hpp"
#include "zdr/query/grammar/time/time_range_rules.hpp"
#include "zdr/time/interval.hpp"

namespace zdr::query::grammar {

class time_ranges_generator_rule : public rule_grammar<zdr::query::time_ranges_join_clause, space_skipper> {
public:
    time_ranges_generator_rule();

    generalized_timespec_rule time_point;
    zdr::query::datetime_duration_parser offset;
    zdr::query::unsigned_datetime_duration_parser step;
    range_end_rules end;
    rule<zdr::time::interval_list()> impl; // "time ranges impl"
    calendar_clause_rules calendar;
};

} // namespace zdr::query::grammar
