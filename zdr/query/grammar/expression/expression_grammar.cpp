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

namespace {

using grammar_rule = expression_grammar::rule<ast::node()>;

// Once a tail's operator or keyword is read, only one element can
// complete it: its absence is a syntax error naming that element (the
// IN tails, AS and the prefixes stay quiet: other readings of the text
// remain).
using binary_tail = detail::operator_then_parser<qi::symbols<char, std::string>, grammar_rule>;
using match_tail =
    detail::operator_then_parser<qi::symbols<char, std::string>, expression_subgrammars::token_rule<std::string()>>;
using node_missing = ::zdr::query::grammar::missing_element<ast::node>;
using text_missing = ::zdr::query::grammar::missing_element<std::string>;
using word_missing = ::zdr::query::grammar::missing_element<boost::spirit::unused_type>;

// A binary symbol with its operand, a match symbol with its pattern.
void define_symbol_steps(expression_grammar& g)
{
    g.binary_step %= binary_tail(&g.binary_operator_symbols, &g.unary_operand, &g, "operand");
    g.match_step %= match_tail(&g.match_operator_symbols, &g.sub.quoted_string, &g, "quoted pattern");
}

// An operand and its tails, folded from the left.
void define_chain_body(expression_grammar& g)
{
    using detail::fold_between;
    using detail::fold_binary;
    using detail::fold_match_symbol;
    using detail::fold_pattern;
    using detail::fold_postfix;
    using detail::fold_symbol;
    using detail::keep_node;
    using detail::keyword;
    using detail::word;

    const expression_subgrammars& sub = g.sub;
    expression_grammar* const self = &g;
    g.chain_body =
        g.unary_operand[keep_node{}] >>
        *(detail::first_byte_in(&detail::tail_first_bytes) >>
          (g.binary_step[fold_symbol{}] | (keyword("as") >> g.unary_operand)[fold_binary{"as"}] |
           (word("at") >> word("time") >> word("zone") >>
            (sub.quoted_string |
             text_missing(self, "quoted time zone name after AT TIME ZONE")))[fold_pattern{"at time zone"}] |
           (keyword("or") >> (g.unary_operand | node_missing(self, "operand after OR")))[fold_binary{"or"}] |
           (keyword("and") >> (g.unary_operand | node_missing(self, "operand after AND")))[fold_binary{"and"}] |
           (keyword("is") >> keyword("not") >> keyword("null"))[fold_postfix{true}] |
           (keyword("is") >> keyword("null"))[fold_postfix{false}] |
           (keyword("is") >> word_missing(self, "NULL or NOT NULL after IS")) |
           (keyword("not") >> keyword("in") >> g.literal_list)[fold_binary{"not in"}] |
           (keyword("in") >> (g.find_operand | g.literal_list))[fold_binary{"in"}] |
           (keyword("not") >> keyword("between") >>
            (g.unary_operand | node_missing(self, "lower bound after NOT BETWEEN")) >>
            (keyword("and") | word_missing(self, "AND after the lower bound of NOT BETWEEN")) >>
            (g.unary_operand |
             node_missing(self, "upper bound after NOT BETWEEN ... AND")))[fold_between{"not between"}] |
           (keyword("between") >> (g.unary_operand | node_missing(self, "lower bound after BETWEEN")) >>
            (keyword("and") | word_missing(self, "AND after the lower bound of BETWEEN")) >>
            (g.unary_operand | node_missing(self, "upper bound after BETWEEN ... AND")))[fold_between{"between"}] |
           g.match_step[fold_match_symbol{}] |
           (keyword("not") >> keyword("ilike") >>
            (sub.quoted_string | text_missing(self, "quoted pattern after NOT ILIKE")))[fold_pattern{"not ilike"}] |
           (keyword("not") >> keyword("like") >>
            (sub.quoted_string | text_missing(self, "quoted pattern after NOT LIKE")))[fold_pattern{"not like"}] |
           (keyword("ilike") >>
            (sub.quoted_string | text_missing(self, "quoted pattern after ILIKE")))[fold_pattern{"ilike"}] |
           (keyword("like") >>
            (sub.quoted_string | text_missing(self, "quoted pattern after LIKE")))[fold_pattern{"like"}]));
}

// The prefixed operand: "-", "+" or NOT before an operand, else a literal or
// a postfix operand.
void define_unary_operand(expression_grammar& g)
{
    using detail::keep_node;
    using detail::keyword;
    using detail::prefix;

    g.unary_operand %= detail::nesting_guard<grammar_rule>(&g.unary_body, &g);
    g.unary_body = (detail::first_byte_in(&detail::prefix_first_bytes) >>
                    ((qi::lit('-') >> g.unary_operand)[prefix{"-"}] | (qi::lit('+') >> g.unary_operand)[keep_node{}] |
                     (keyword("not") >> g.unary_operand)[prefix{"not"}])) |
                   g.literal[keep_node{}] | g.postfix_operand[keep_node{}];
}

} // namespace

void expression_grammar::define_chain()
{
    operator_chain %= detail::chain_parser<rule<ast::node()>>(&chain_body, this, false);
    nested_chain %= detail::chain_parser<rule<ast::node()>>(&chain_body, this, true);
    define_symbol_steps(*this);
    define_chain_body(*this);
    define_unary_operand(*this);
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query
