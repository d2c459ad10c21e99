// The expression grammar's constructor, its operator tables and the rules
// that carry operators: the chain with its sixteen tails (tried in this
// order, the first that matches wins) and the prefixed operand.
#include "zdr/query/grammar/expression/expression_grammar.hpp"

#include "zdr/query/grammar/expression/expression_actions.hpp"
#include "zdr/query/grammar/expression/lookahead.hpp"
#include "zdr/query/grammar/expression/parse_state.hpp"
#include "zdr/query/grammar/rule_unit.hpp"

namespace zdr::query {

ZDR_SPIRIT_RULES_BEGIN

expression_grammar::expression_grammar(const expression_subgrammars& subgrammars,
                                       ::zdr::query::grammar::error_context* context)
    : expression_grammar::base_type(operator_chain, "ast node"), expect_parser_base{context}, sub{subgrammars}
{
    binary_operator_symbols.add("==", "=")("!=", "!=")("<=", "<=")(">=", ">=")("||", "||")("<", "<")(">", ">")(
        "=", "=")("+", "+")("-", "-")("*", "*")("/", "/")("%", "%")("&", "&");
    match_operator_symbols.add("!~*", "!~*")("~*", "~*")("!~", "!~")("~", "~");

    define_chain();
    define_postfix();
    define_primary();
    define_calls();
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

    // Once a tail's operator or keyword is read, only one element can
    // complete it: its absence is a syntax error naming that element (the
    // IN tails, AS and the prefixes stay quiet: other readings of the text
    // remain).
    using binary_tail = detail::operator_then_parser<qi::symbols<char, std::string>, rule<ast::node()>>;
    using match_tail =
        detail::operator_then_parser<qi::symbols<char, std::string>, expression_subgrammars::token_rule<std::string()>>;
    using node_missing = ::zdr::query::grammar::missing_element<ast::node>;
    using text_missing = ::zdr::query::grammar::missing_element<std::string>;
    using word_missing = ::zdr::query::grammar::missing_element<boost::spirit::unused_type>;

    binary_step %= binary_tail(&binary_operator_symbols, &unary_operand, this, "operand");
    match_step %= match_tail(&match_operator_symbols, &sub.quoted_string, this, "quoted pattern");

    chain_body =
        unary_operand[keep_node{}] >>
        *(detail::first_byte_in(&detail::tail_first_bytes) >>
          (binary_step[fold_symbol{}] | (keyword("as") >> unary_operand)[fold_binary{"as"}] |
           (word("at") >> word("time") >> word("zone") >>
            (sub.quoted_string |
             text_missing(this, "quoted time zone name after AT TIME ZONE")))[fold_pattern{"at time zone"}] |
           (keyword("or") >> (unary_operand | node_missing(this, "operand after OR")))[fold_binary{"or"}] |
           (keyword("and") >> (unary_operand | node_missing(this, "operand after AND")))[fold_binary{"and"}] |
           (keyword("is") >> keyword("not") >> keyword("null"))[fold_postfix{true}] |
           (keyword("is") >> keyword("null"))[fold_postfix{false}] |
           (keyword("is") >> word_missing(this, "NULL or NOT NULL after IS")) |
           (keyword("not") >> keyword("in") >> literal_list)[fold_binary{"not in"}] |
           (keyword("in") >> (find_operand | literal_list))[fold_binary{"in"}] |
           (keyword("not") >> keyword("between") >>
            (unary_operand | node_missing(this, "lower bound after NOT BETWEEN")) >>
            (keyword("and") | word_missing(this, "AND after the lower bound of NOT BETWEEN")) >>
            (unary_operand |
             node_missing(this, "upper bound after NOT BETWEEN ... AND")))[fold_between{"not between"}] |
           (keyword("between") >> (unary_operand | node_missing(this, "lower bound after BETWEEN")) >>
            (keyword("and") | word_missing(this, "AND after the lower bound of BETWEEN")) >>
            (unary_operand | node_missing(this, "upper bound after BETWEEN ... AND")))[fold_between{"between"}] |
           match_step[fold_match_symbol{}] |
           (keyword("not") >> keyword("ilike") >>
            (sub.quoted_string | text_missing(this, "quoted pattern after NOT ILIKE")))[fold_pattern{"not ilike"}] |
           (keyword("not") >> keyword("like") >>
            (sub.quoted_string | text_missing(this, "quoted pattern after NOT LIKE")))[fold_pattern{"not like"}] |
           (keyword("ilike") >>
            (sub.quoted_string | text_missing(this, "quoted pattern after ILIKE")))[fold_pattern{"ilike"}] |
           (keyword("like") >>
            (sub.quoted_string | text_missing(this, "quoted pattern after LIKE")))[fold_pattern{"like"}]));

    unary_operand %= detail::nesting_guard<rule<ast::node()>>(&unary_body, this);
    unary_body = (detail::first_byte_in(&detail::prefix_first_bytes) >>
                  ((qi::lit('-') >> unary_operand)[prefix{"-"}] | (qi::lit('+') >> unary_operand)[keep_node{}] |
                   (keyword("not") >> unary_operand)[prefix{"not"}])) |
                 literal[keep_node{}] | postfix_operand[keep_node{}];
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query
