// The grammar "insert table": rows written into a table, as values or as
// the rows of a SELECT.
//
//   insert := KW INSERT > label "INTO" > KW INTO > label "table_name"
//             > identifier > label "SELECT or ($timestamp, column_name, ...)"
//             > body
//   body   := [SELECT] ["(" > identifier % "," > ")"]
//             [label "VALUES" KW VALUES > label "(absolute_time, column_value,
//              ...), ..." > row % ","]
//   row    := "(" > value % "," > label "')'" > ")"   (as many values as names)
//   value  := literal followed by "," or ")" | condition
//
// Exactly SELECT alone or the column list with VALUES is accepted; any
// other combination is refused at the start of the body with the label in
// force. A row whose count of values differs from the count of names sets
// the label "<names> values instead of <values>" and is not taken: the
// first row is then a syntax error, a later one ends the rows before its
// ",". A value that is a lone literal is that literal; anything else is
// read as a condition from its start. Names are kept as written. The
// counts of a parse live in the parse (its label in the parse's own error
// record), never in the grammar: it may serve parses on several threads.
#pragma once

#include <string>
#include <vector>

#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/grammar/expression/entry_rules.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/lexical/value_literal_rule.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/select/select_rule.hpp"

namespace zdr::query::grammar {

class insert_table_parser : public labelled_grammar<ast::parsed_insert_table> {
public:
    explicit insert_table_parser(error_context* context);

    identifier_rule identifier;
    rule<std::vector<std::string>()> column_list;
    value_literal_rule value_literal;
    condition_rule condition;
    rule<conditional_expression()> lone_literal;
    rule<conditional_expression()> value;
    rule<std::vector<conditional_expression>()> value_list;
    boost::spirit::qi::rule<grammar_iterator, space_skipper> values_keyword;
    select_rule select_grammar;
    rule<ast::parsed_insert_table()> body;
};

} // namespace zdr::query::grammar
