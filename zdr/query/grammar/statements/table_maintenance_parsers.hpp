// The grammars "drop table", "repair table" and "trim table": statements
// over a list of tables.
//
//   drop table   := (KW DROP label "TABLE, USER or USER_PROPERTY" KW TABLE)
//                   > if_exists > table list
//   if_exists    := KW IF > label "EXISTS" > KW EXISTS     (true) | (false)
//   repair table := (KW REPAIR label "TABLE" KW TABLE) > table list
//                   > (KW INDEX {default range, index 1}
//                      | ([KW IN > time range(s)] {index 0}))
//   trim table   := KW TRIM > label "TABLE" > KW TABLE > table list
//                   > [label "IN" KW IN > time range(s)]
//
// KW is a whole word in any ASCII case; the table list is the FROM-clause
// grammar (from_parser.hpp), which never fails quietly. DROP and REPAIR fail
// quietly until their second word has matched (DROP USER is tried next;
// REPAIR alone is reported by the statement dispatch); TRIM only until its
// first. Without IN the time range is the default one (1970 to 5000). A
// word after the tables that none of the clauses reads (REPAIR TABLE t
// INDEXES, DROP TABLE t u) is left to the statement, which expects the end.
// Built once, read-only while parsing.
#pragma once

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/select/from_parser.hpp"
#include "zdr/query/grammar/time/time_range_rules.hpp"

namespace zdr::query::grammar {

class drop_table_rule : public labelled_grammar<ast::parsed_drop_table> {
public:
    explicit drop_table_rule(error_context* context);

    zdr::query::from_parser tables;
    rule<bool()> if_exists;
};

class repair_table_rule : public labelled_grammar<ast::parsed_repair_table> {
public:
    explicit repair_table_rule(error_context* context);

    zdr::query::from_parser tables;
    time_ranges_rule time_ranges;
    rule<ast::parsed_repair_table()> index_form;
    rule<ast::parsed_repair_table()> range_form;
};

class trim_table_rule : public labelled_grammar<ast::parsed_trim> {
public:
    explicit trim_table_rule(error_context* context);

    zdr::query::from_parser tables;
    time_ranges_rule time_ranges;
    rule<zdr::query::time_ranges_clause()> in_clause;
};

} // namespace zdr::query::grammar
