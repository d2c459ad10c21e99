#include "zdr/query/grammar/expression/entry_rules.hpp"

#include <boost/spirit/include/qi.hpp>

#include "zdr/query/expression/build/condition_from_ast.hpp"
#include "zdr/query/expression/build/expression_from_ast.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query::grammar {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

expression_rule::expression_rule(error_context* context)
    : expression_rule::base_type(start, "expression"),
      expect_parser_base{context},
      component{make_expression_component(context)}
{
    node %= ast_node_spirit_parser(component.get());
    start = node[assign_if([](const ast::node& tree) { return zdr::query::expression_from_ast(tree); })];
}

condition_rule::condition_rule(error_context* context)
    : condition_rule::base_type(start, "condition"),
      expect_parser_base{context},
      component{make_expression_component(context)}
{
    node %= ast_node_spirit_parser(component.get());
    start = node[assign_if([](const ast::node& tree) { return zdr::query::condition_from_ast(tree); })];
}

raw_expression_rule::raw_expression_rule(error_context* context)
    : raw_expression_rule::base_type(start, "named expression"),
      expect_parser_base{context},
      component{make_expression_component(context)}
{
    node %= ast_node_spirit_parser(component.get());
    start %= with_raw_parser<ast_node_rule>(&node);
}

raw_expression_list_rule::raw_expression_list_rule(error_context* context)
    : raw_expression_list_rule::base_type(start, "named expressions"), expect_parser_base{context}, item{context}
{
    start %= item % boost::spirit::qi::lit(',');
}

#pragma GCC diagnostic pop

} // namespace zdr::query::grammar
