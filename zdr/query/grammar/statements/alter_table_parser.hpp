// The grammar "alter table": one change to tables.
//
//   alter  := (KW ALTER label "TABLE or USER" KW TABLE) > table list
//             > (label "ADD, DROP, RENAME or SET" action)
//   action := KW ADD > label "column_name column_type, ..." > column definition % ","
//           | KW DROP > (label "COLUMN" KW COLUMN) > label "column_name, ..." > identifier % ","
//           | KW RENAME > (label "COLUMN" KW COLUMN) > renaming % ","
//           | KW SET > (label "TTL" KW TTL) > ["="] > label "ttl (with duration unit)" > duration
//   renaming := label "column_name TO new_column_name" > identifier
//               > (label "TO" KW TO) > label "new_column_name" > identifier
//
// ALTER not followed by TABLE fails quietly (ALTER USER is tried next).
// One statement carries one action; a second one is left to the statement,
// which expects the end. There is no COLUMN after ADD (ADD COLUMN x ...
// names a column COLUMN). SET TTL keeps the duration as whole seconds
// (a month 2,629,746 s, a year 12 months), any sign; a duration beyond the
// int64 range of nanoseconds saturates. Built once, read-only while parsing.
#pragma once

#include <string>
#include <vector>

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/select/from_parser.hpp"
#include "zdr/query/grammar/statements/column_definition_parser.hpp"
#include "zdr/query/grammar/time/duration_parsers.hpp"

namespace zdr::query::grammar {

class alter_table_rule : public labelled_grammar<ast::parsed_alter_table> {
public:
    explicit alter_table_rule(error_context* context);

    zdr::query::from_parser tables;
    zdr::query::column_definition_parser column_definition;
    identifier_rule identifier;
    zdr::query::datetime_duration_parser duration;
    rule<zdr::query::column_renaming()> renaming;
    rule<ast::parsed_alter_table()> add_action;
    rule<ast::parsed_alter_table()> drop_action;
    rule<ast::parsed_alter_table()> rename_action;
    rule<ast::parsed_alter_table()> ttl_action;
};

} // namespace zdr::query::grammar
