// The SELECT statement as other statements embed it (CREATE TABLE ... AS
// SELECT). This version has no SELECT grammar: the rule fails quietly when
// the text does not begin with the word SELECT, and otherwise ends the parse
// with the syntax error "a supported statement (SELECT is not supported
// yet)" at the S of SELECT.
#pragma once

#include <boost/spirit/include/qi_grammar.hpp>
#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"

namespace zdr::query::grammar {

class select_rule : public boost::spirit::qi::grammar<iterator, ast::parsed_select(), space_skipper>,
                    public expect_parser_base {
public:
    explicit select_rule(error_context* context);
    select_rule(const select_rule&) = delete;
    select_rule& operator=(const select_rule&) = delete;

    boost::spirit::qi::rule<iterator, ast::parsed_select(), space_skipper> start;
};

} // namespace zdr::query::grammar
