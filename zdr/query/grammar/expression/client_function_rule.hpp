// The grammars "client function" (one select-list item) and "client
// functions" (the select list).
//
//   client function  := named expression
//   named expression := raw[node] {make_client_function}
//   client functions := client function ("," client function)*
//
// The item keeps its text as written, from its first non-blank byte to the
// end of its last token. An item the select item building refuses (an AS
// without a bare name, a star under AS, a tree with no value) fails quietly
// with the position back before it; in a list the "," before it is then
// left to the caller. Where no expression at all follows a "," of the list,
// the list raises the syntax error "'*', column_name or
// function(column_name) after ','" at that place (its only label).
//
// Each item grammar owns its expression component, built with it and only
// read afterwards: parses on several threads may share it.
#pragma once

#include <list>

#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/expression/client_function.hpp"
#include "zdr/query/grammar/expression/entry_rules.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"

namespace zdr::query::grammar {

class client_function_rule : public labelled_grammar<client_function> {
public:
    explicit client_function_rule(error_context* context);

    ast_node_rule node;
    expression_component_ptr component;
    boost::spirit::qi::rule<iterator, raw_node(), space_skipper> raw; // the item's text and tree
    boost::spirit::qi::rule<iterator, client_function(), space_skipper> named_expression;
};

class client_functions_rule : public labelled_grammar<std::list<client_function>> {
public:
    explicit client_functions_rule(error_context* context);

    client_function_rule item;
};

} // namespace zdr::query::grammar
