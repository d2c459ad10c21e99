/*
 * Builds an expression component and runs parses over it. The constructor ties the rules in
 * subgrammars to the member grammars that do the work; parse_expression then reads one operator
 * chain and hands back its tree. The component is taken as const, while the state of a running
 * parse is reached through a thread-local pointer. The two throw helpers turn a broken nesting
 * bound into a syntax error.
 */
#include "zdr/query/grammar/expression/expression_component.hpp"

#include "zdr/query/grammar/expression/parse_state.hpp"
#include "zdr/query/grammar/rule_unit.hpp"

namespace zdr::query {

namespace detail {

// Returns a reference, so a caller can replace this thread's pointer as well as read it; it is
// null until something sets it.
expression_parse_state*& current_expression_parse() noexcept
{
    static thread_local expression_parse_state* state = nullptr;
    return state;
}

void throw_nesting_error(const expect_parser_base* owner, grammar_iterator where, grammar_iterator last)
{
    expect_parser_base::expect(owner, nesting_label);
    boost::throw_exception(
        qi::expectation_failure<grammar_iterator>(where, last, boost::spirit::info(std::string(nesting_label))));
}

void throw_operand_nesting_error(const expect_parser_base* owner, grammar_iterator where, grammar_iterator last)
{
    expect_parser_base::expect(owner, operand_nesting_label);
    boost::throw_exception(qi::expectation_failure<grammar_iterator>(
        where, last, boost::spirit::info(std::string(operand_nesting_label))));
}

} // namespace detail

ZDR_SPIRIT_RULES_BEGIN

expression_component::expression_component(::zdr::query::grammar::error_context* context)
    : error_context{context}, find_request_grammar{context}, grammar{subgrammars, context}
{
    // The grammar member is already constructed when this body runs. It refers to these rules by
    // reference, so they need a definition only by the first parse.
    subgrammars.quoted_string %= quoted_string_grammar;
    subgrammars.identifier %= identifier_grammar;
    subgrammars.column %= json_identifier_grammar;
    subgrammars.time_point %= timespec_grammar;
    subgrammars.duration %= duration_grammar;
    subgrammars.time_range %= time_range_grammar;
    subgrammars.find_request %= find_request_grammar;
    subgrammars.ipv4 %= ipv4_grammar;
}

ZDR_SPIRIT_RULES_END

void expression_component_deleter::operator()(expression_component* component) const noexcept { delete component; }

expression_component_ptr make_expression_component(::zdr::query::grammar::error_context* context)
{
    return expression_component_ptr(new expression_component(context));
}

bool parse_expression(const expression_component& component, grammar_iterator& first, grammar_iterator last,
                      ast::node& out)
{
    const detail::expression_parse_scope scope;
    // Work on locals, so that a failed match or a thrown syntax error leaves first and out as they
    // were.
    grammar_iterator position = first;
    ast::node node;
    boost::spirit::unused_type context;
    if (!component.grammar.operator_chain.parse(position, last, context, ::zdr::query::grammar::compiled_skipper{},
                                                node))
        return false;
    out = std::move(node);
    first = position;
    return true;
}

} // namespace zdr::query
