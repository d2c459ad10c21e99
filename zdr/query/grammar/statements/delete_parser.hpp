// The grammar "delete": rows of tables, within a time range, that satisfy a
// condition or that repeat another row.
//
//   delete          := (KW DELETE label "FROM" KW FROM) > table list
//                      > [KW IN > time range(s)] > [where duplicate] > [WHERE]
//   where duplicate := KW WHERE label "DUPLICATE" KW DUPLICATE
//                      ("(" (label "column_name or `)`" identifier % ",")* ")"
//                       {kind 2, the names} | {kind 1, no names})
//
// DELETE without FROM fails quietly (the dispatch then reports "FROM").
// WHERE DUPLICATE has no expectation point: when the word after WHERE is not
// DUPLICATE it is abandoned and the WHERE clause reads the same WHERE; an
// incomplete parenthesized list is left unread (kind 1). Names in the list
// may be separated by "," or white space alone; "()" is kind 2 with no
// names. Without IN the range is the default one; without WHERE the
// condition is TRUE. Built once, read-only while parsing.
#pragma once

#include <string>
#include <vector>

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/select/condition_clause_parsers.hpp"
#include "zdr/query/grammar/select/from_parser.hpp"
#include "zdr/query/grammar/time/time_range_rules.hpp"

namespace zdr::query::grammar {

class delete_parser : public labelled_grammar<ast::parsed_delete> {
public:
    explicit delete_parser(error_context* context);

    from_parser tables;
    time_ranges_rule time_ranges;
    identifier_rule identifier;
    rule<ast::parsed_where_duplicate()> where_duplicate;
    where_parser where;
    rule<std::vector<std::vector<std::string>>()> duplicate_columns;
    rule<time_ranges_clause()> in_clause;
};

} // namespace zdr::query::grammar
