// The grammar "update": new values for columns of the rows of tables,
// within a time range, that satisfy a condition.
//
//   update := (KW UPDATE > table list)
//             ((label "SET" KW SET) > label "column = value, ..." > assignments)
//             [label "IN" KW IN > time range(s)] [WHERE]
//
// Assignments are update_assignments_rule.hpp's: a value that is a lone
// literal is that literal, anything else a condition. A table list not
// followed by SET fails quietly (the dispatch then reports "SET"); every
// other mismatch after UPDATE is a syntax error. Without IN the range is
// the default one; without WHERE the condition is TRUE. IN written after
// WHERE is left to the statement, which expects the end. Built once,
// read-only while parsing.
#pragma once

#include <vector>

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/grammar/expression/update_assignments_rule.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/select/condition_clause_parsers.hpp"
#include "zdr/query/grammar/select/from_parser.hpp"
#include "zdr/query/grammar/time/time_range_rules.hpp"

namespace zdr::query::grammar {

class update_rule : public labelled_grammar<ast::parsed_update> {
public:
    explicit update_rule(error_context* context);

    zdr::query::from_parser tables;
    time_ranges_rule time_ranges;
    zdr::query::where_parser where;
    update_assignments_rule assignments;
    rule<zdr::query::ast::table_list()> head;
    rule<std::vector<update_assignment>()> set_clause;
    rule<zdr::query::time_ranges_clause()> in_clause;
};

} // namespace zdr::query::grammar
