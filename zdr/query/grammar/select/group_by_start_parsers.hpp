// The bucket-start forms of GROUP BY:
//
//   with day start := KW WITH_DAY_START > label "'('" "(" > custom start > label "')'" ")"
//   with start     := KW WITH_START > label "'('" "(" > custom start > label "')'" ")"
//   custom start   := label "start time or AS RANGE" > (as range | time of day)
//                     > label "','" "," > label "duration" duration
//   as range       := KW AS > label "RANGE" KW RANGE
//
// AS RANGE stores the largest time point (zdr::time::as_range_start); a time
// of day (09:30, 9:30:15.5) is stored as that many nanoseconds after the
// epoch. Which start each form admits and whether the values make sense is
// decided by statement analysis, not here. Each form fails quietly only
// when its keyword is missing; every label is stored at a point from which
// a mismatch is a syntax error.
#pragma once

#include "zdr/query/ast/select_clauses.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/time/duration_parsers.hpp"
#include "zdr/query/grammar/time/time_of_day_rule.hpp"

namespace zdr::query {

class custom_grouping_parser : public ::zdr::query::grammar::labelled_grammar<zdr::time::duration_with_start> {
public:
    explicit custom_grouping_parser(::zdr::query::grammar::error_context* context);

    ::zdr::query::grammar::time_of_day_rule time_of_day;
    rule<zdr::time::sys_nanoseconds()> as_range;
    datetime_duration_parser duration;
    rule<zdr::time::sys_nanoseconds()> start_value;
};

// The two WITH forms differ only in their keyword and record type.
template <typename Record>
class basic_duration_start_parser : public ::zdr::query::grammar::labelled_grammar<Record> {
public:
    basic_duration_start_parser(::zdr::query::grammar::error_context* context);

    custom_grouping_parser custom;
};

using duration_with_day_start_parser = basic_duration_start_parser<ast::duration_with_day_start>;
using duration_with_start_parser = basic_duration_start_parser<ast::duration_with_start>;

extern template class basic_duration_start_parser<ast::duration_with_day_start>;
extern template class basic_duration_start_parser<ast::duration_with_start>;

} // namespace zdr::query
