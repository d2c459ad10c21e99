// The grammar "JOIN clause": the one ASOF JOIN that may follow the table
// list after FROM.
//
//   join             := time-ranges join | typed join      (tried in this order)
//   time-ranges join := KW ASOF > KW JOIN > range generator
//                       > [INTERPOLATE clause] > [with lookback]
//   typed join       := join type > KW ASOF > KW JOIN > table sources
//                       > [INTERPOLATE clause] > [with lookback]
//   join type        := label "asof types (one of LEFT, RIGHT or FULL)" then
//                       LEFT | RIGHT | FULL   (any ASCII case, no word boundary)
//   with lookback    := KW WITH > KW LOOKBACK > duration
//
// A time-ranges join stores join type 7, no table, the generator's range,
// calendar lists and step; a typed join its type (4, 5, 6) and the right
// tables, with empty time ranges and a zero step. Without INTERPOLATE the
// interpolation is CONSTANT / FORWARD; without WITH LOOKBACK the lookback is
// zero. Neither form matching is a quiet mismatch (the join-type label is
// then recorded all the same); once ASOF or a join type has matched, every
// later mismatch is a syntax error. `table_sources` is the table-source
// list of the FROM clause, which the owner defines.
#pragma once

#include "zdr/query/ast/joined_tables.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/lexical/symbols_parser.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/select/interpolate_clause_rule.hpp"
#include "zdr/query/grammar/time/duration_parsers.hpp"
#include "zdr/query/grammar/time/time_ranges_generator_rule.hpp"

namespace zdr::query {

extern template class symbols_parser<join_type>;

} // namespace zdr::query

namespace zdr::query::grammar {

class join_clause_rule : public labelled_grammar<zdr::query::joined_table> {
public:
    explicit join_clause_rule(error_context* context);

    rule<ast::table_list()> table_sources; // defined by the owner
    time_ranges_generator_rule generator;
    zdr::query::symbols_parser<zdr::query::join_type> join_types;
    interpolate_clause_rule interpolate;
    zdr::query::datetime_duration_parser duration;
    rule<zdr::query::interpolation_clause()> interpolation; // the clause, else the default
    rule<zdr::time::duration()> lookback;                   // WITH LOOKBACK, else zero
    rule<zdr::query::joined_table()> time_ranges_join;
    rule<zdr::query::joined_table()> typed_join;
};

} // namespace zdr::query::grammar
