// The grammar "ANALYZE": the stored data of tables, within a time range.
//
//   analyze := KW ANALYZE > label "'*' or column_name, ..." > columns
//              > ((label "FROM" KW FROM) > table list)
//              > [label "IN" KW IN > time range(s)]
//   columns := "*" {no names} | identifier % ","
//
// After ANALYZE every mismatch is a syntax error; a missing FROM is
// reported just behind the columns. A "," not followed by a name ends the
// list before it. Without IN the range is the default one. Built once,
// read-only while parsing.
#pragma once

#include <string>
#include <vector>

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/select/from_parser.hpp"
#include "zdr/query/grammar/time/time_range_rules.hpp"

namespace zdr::query::grammar {

class analyze_rule : public labelled_grammar<ast::parsed_analyze> {
public:
    explicit analyze_rule(error_context* context);

    rule<std::vector<std::string>()> columns;
    identifier_rule identifier;
    zdr::query::from_parser tables;
    time_ranges_rule time_ranges;
    rule<zdr::query::ast::table_list()> from_clause;
    rule<zdr::query::time_ranges_clause()> in_clause;
};

} // namespace zdr::query::grammar
