// The expression grammar's constructor, its operator tables and the rules
// that carry operators: the chain with its sixteen tails (tried in this
// order, the first that matches wins) and the prefixed operand.
#include "zdr/query/grammar/expression/expression_grammar.hpp"

#include <boost/spirit/include/qi.hpp>

#include "zdr/query/grammar/expression/expression_actions.hpp"
#include "zdr/query/grammar/expression/lookahead.hpp"
#include "zdr/query/grammar/expression/parse_state.hpp"

namespace zdr::query {

namespace qi = boost::spirit::qi;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

expression_grammar::expression_grammar(const expression_subgrammars& subgrammars,
                                       ::zdr::query::grammar::error_context* context)
    : expression_grammar::base_type(operator_chain, "ast node"), expect_parser_base{context}, sub{subgrammars}
{
    binary_operator_symbols.add("==", "=")("!=", "!=")("<=", "<=")(">=", ">=")("||", "||")("<", "<")(">", ">")(
        "=", "=")("+", "+")("-", "-")("*", "*")("/", "/")("%", "%")("&", "&");
    match_operator_symbols.add("!~*", "!~*")("~*", "~*")("!~", "!~")("~", "~");

    define_chain();
    define_operands();
    define_literals();
}

void expression_grammar::define_chain()
{
    using detail::fold_between;
    using detail::fold_binary;
    using detail::fold_match_symbol;
    using detail::fold_pattern;
    using detail::fold_postfix;
    using detail::fold_symbol;
    using detail::keep_node;
    using detail::keyword;
    using detail::prefix;
    using detail::word;

    operator_chain %= detail::chain_parser<rule<ast::node()>>(&chain_body, this, false);
    nested_chain %= detail::chain_parser<rule<ast::node()>>(&chain_body, this, true);

    chain_body =
        unary_operand[keep_node{}] >>
        *(detail::first_byte_in(&detail::tail_first_bytes) >>
          ((binary_operator_symbols >> unary_operand)[fold_symbol{}] |
           (keyword("as") >> unary_operand)[fold_binary{"as"}] |
           (word("at") >> word("time") >> word("zone") >> sub.quoted_string)[fold_pattern{"at time zone"}] |
           (keyword("or") >> unary_operand)[fold_binary{"or"}] | (keyword("and") >> unary_operand)[fold_binary{"and"}] |
           (keyword("is") >> keyword("not") >> keyword("null"))[fold_postfix{true}] |
           (keyword("is") >> keyword("null"))[fold_postfix{false}] |
           (keyword("not") >> keyword("in") >> literal_list)[fold_binary{"not in"}] |
           (keyword("in") >> (find_operand | literal_list))[fold_binary{"in"}] |
           (keyword("not") >> keyword("between") >> unary_operand >> keyword("and") >>
            unary_operand)[fold_between{"not between"}] |
           (keyword("between") >> unary_operand >> keyword("and") >> unary_operand)[fold_between{"between"}] |
           (match_operator_symbols >> sub.quoted_string)[fold_match_symbol{}] |
           (keyword("not") >> keyword("ilike") >> sub.quoted_string)[fold_pattern{"not ilike"}] |
           (keyword("not") >> keyword("like") >> sub.quoted_string)[fold_pattern{"not like"}] |
           (keyword("ilike") >> sub.quoted_string)[fold_pattern{"ilike"}] |
           (keyword("like") >> sub.quoted_string)[fold_pattern{"like"}]));

    unary_operand %= detail::nesting_guard<rule<ast::node()>>(&unary_body, this);
    unary_body = (detail::first_byte_in(&detail::prefix_first_bytes) >>
                  ((qi::lit('-') >> unary_operand)[prefix{"-"}] | (qi::lit('+') >> unary_operand)[keep_node{}] |
                   (keyword("not") >> unary_operand)[prefix{"not"}])) |
                 literal[keep_node{}] | postfix_operand[keep_node{}];
}

#pragma GCC diagnostic pop

} // namespace zdr::query
