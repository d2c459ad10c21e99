#include "zdr/query/grammar/expression/client_function_rule.hpp"

#include "zdr/query/from_ast/select_item.hpp"
#include "zdr/query/grammar/lexical/missing_element.hpp"
#include "zdr/query/grammar/rule_unit.hpp"

namespace zdr::query::grammar {

namespace {

// Builds the item from its text and tree; a refusal fails the rule, which
// puts the position back before the item.
struct build_client_function {
    const expect_parser_base* owner;

    template <typename Context>
    void operator()(const raw_node& raw, Context& context, bool& pass) const
    {
        const std::string_view text(raw.first.begin(), static_cast<std::size_t>(raw.first.size()));
        client_function item = make_client_function(text, raw.second, pass);
        if (pass)
            boost::fusion::at_c<0>(context.attributes) = std::move(item);
        else
            note_unknown_function(owner, raw.second, raw.first.begin(), raw.first.end());
    }
};

} // namespace

ZDR_SPIRIT_RULES_BEGIN

client_function_rule::client_function_rule(error_context* context)
    : labelled_grammar(context, "client function"), component{make_expression_component(context)}
{
    node %= ast_node_spirit_parser(component.get());
    raw %= with_raw_parser<ast_node_rule>(&node);
    named_expression = raw[build_client_function{this}];
    named_expression.name("named expression");
    start = named_expression; // a copy, name included
}

client_functions_rule::client_functions_rule(error_context* context)
    : labelled_grammar(context, "client functions"), item{context}
{
    // A "," promises another item: no expression at all there is a syntax
    // error naming it. An expression the item building refuses ends the list
    // quietly before its ",", as it ends the item.
    start %= item >> *(boost::spirit::qi::lit(',') >>
                       (item | (!item.node >> missing_element<client_function>(
                                                  this, "'*', column_name or function(column_name) after ','"))));
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
