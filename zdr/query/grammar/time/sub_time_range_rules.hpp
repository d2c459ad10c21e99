// Time spans outside the IN clause: the range of a sub-select, and the
// grouped range and time point list of ORDERBOOK.
//
//   sub-select range := ["RANGE"] > ("(" begin "," end ")")      ("time range")
//   begin            := qualified identifier | time point
//   end              := qualified identifier | "-" duration | "+" duration
//                     | time point
//   grouped range    := time point "," (("-" duration) | ("+" duration) | time point)
//                       "," (duration | KW $timestamp)        ("grouped time range")
//   time points list := "(" time point % "," ")"             ("time points list")
//
// A sub-select range keeps both bounds as written: a name is tried before a
// time point (now, today and $timestamp are names there), nothing is
// ordered, and an offset written with "-" is stored negated field by field
// (so that its user always adds it). It never fails quietly: after the
// optional RANGE the parenthesised part is an expectation point.
//
// The grouped range orders its bounds (earlier first) and reads $timestamp
// (any ASCII case, whole word) as the all-zero duration; the list keeps its
// points in the order written, duplicates included. Both are plain
// sequences: any mismatch is quiet and consumes nothing. None of these
// grammars writes labels.
#pragma once

#include <vector>

#include <boost/spirit/include/qi_grammar.hpp>
#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/time/duration_parsers.hpp"
#include "zdr/query/grammar/time/generalized_timespec_rule.hpp"
#include "zdr/query/grammar/time/time_range_rules.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query::grammar {

// Every field negated, wrapping (the most negative count stays as it is).
[[nodiscard]] zdr::time::duration negated_duration(const zdr::time::duration& d) noexcept;

class sub_time_range_rule : public rule_grammar<zdr::query::sub_time_interval, space_skipper> {
public:
    sub_time_range_rule();

    generalized_timespec_rule time_point;
    qualified_identifier_rule name;
    zdr::query::datetime_duration_parser offset;
    rule<zdr::query::sub_time_interval::begin_type()> begin;
    rule<zdr::query::sub_time_interval::end_type()> end;
    rule<zdr::query::sub_time_interval()> impl; // "sub time range impl"
};

class grouped_time_range_rule : public rule_grammar<zdr::query::grouped_time_interval, space_skipper> {
public:
    grouped_time_range_rule();

    generalized_timespec_rule time_point;
    zdr::query::datetime_duration_parser duration;
    range_end_rules end;
    rule<zdr::time::duration()> group_duration;
    rule<zdr::query::grouped_time_interval()> impl; // "grouped time ranges impl"
};

class time_points_list_rule : public boost::spirit::qi::grammar<iterator, std::vector<zdr::timespec>(), space_skipper> {
public:
    time_points_list_rule();

    generalized_timespec_rule time_point;
    boost::spirit::qi::rule<iterator, std::vector<zdr::timespec>(), space_skipper> impl; // "time points list impl"
};

} // namespace zdr::query::grammar
