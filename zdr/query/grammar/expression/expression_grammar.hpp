// The grammar "ast node": one value or condition expression read into a
// parse tree (zdr/query/ast/node.hpp), operators kept in the order written.
//
//   operator_chain  := unary_operand tail*          (folded from the left)
//   tail            := binary symbol unary_operand | KW AS unary_operand
//                    | AT TIME ZONE quoted string | KW OR unary_operand
//                    | KW AND unary_operand | KW IS KW NOT KW NULL | KW IS KW NULL
//                    | KW NOT KW IN literal_list | KW IN (find_operand | literal_list)
//                    | KW NOT KW BETWEEN unary_operand KW AND unary_operand
//                    | KW BETWEEN unary_operand KW AND unary_operand
//                    | match symbol quoted string | KW NOT KW ILIKE quoted string
//                    | KW NOT KW LIKE quoted string | KW ILIKE quoted string
//                    | KW LIKE quoted string
//   binary symbol   := == != <= >= || < > = + - * / % &     ("==" stored as "=")
//   match symbol    := !~* ~* !~ ~
//   unary_operand   := "-" unary_operand | "+" unary_operand | KW NOT unary_operand
//                    | literal | postfix_operand
//   postfix_operand := primary_operand ("." member_name | OVER "(" window_text ")")*
//   primary_operand := ip(a.b.c.d) | sub_select_operand | "(" operator_chain ")"
//                    | if_expression | function_call | qualified_star | "*"
//                    | column (not the words IF, THEN, ELSE)
//   if_expression   := IF operator_chain THEN operator_chain ELSE operator_chain
//   function_call   := function_name "(" [operator_chain % ","] ")"
//   function_name   := identifier ["." member_name]
//   member_name     := "*" | plain name (as written) | identifier
//   qualified_star  := identifier "." "*"
//   window_text     := raw text with at most one level of inner parentheses
//   sub_select_operand := "(" KW SELECT operator_chain KW FROM column KW IN time range ")"
//   find_operand    := FIND(...)
//   literal_list    := "(" signed_literal % "," ")"
//   signed_literal  := "-" signed_literal | "+" signed_literal | literal
//   literal         := KW NULL | KW TRUE | KW FALSE | duration | time point
//                    | quoted string | real number | unsigned integer
//
// KW is a whole word in any ASCII case (no letter, digit or "_" after it);
// AT, TIME, ZONE, IF, THEN, ELSE and OVER are matched without that test.
// Symbols are matched case-sensitively, longest first. Whitespace (the ASCII
// space class) is skipped before every token. A duration or time point must
// not be followed by a letter, digit, "_" or "$"; four digits alone (2024)
// are an integer, not a year. Real numbers need a point or an exponent
// letter; nan and inf are names.
//
// A failed alternative backtracks quietly and leaves the rest of the text to
// the caller, with one exception: a tail whose operator or keyword was read
// and which only one element can complete. There the missing element is a
// syntax error that names it, raised where it should begin:
//   binary symbol, no operand        "operand after '<symbol as written>'"
//   AND, OR, no operand              "operand after AND" / "operand after OR"
//   match symbol, no quoted string   "quoted pattern after '<symbol>'"
//   [NOT] LIKE / ILIKE, no string    "quoted pattern after LIKE" (NOT LIKE,
//                                    ILIKE, NOT ILIKE)
//   AT TIME ZONE, no string          "quoted time zone name after AT TIME ZONE"
//   IS, neither NULL nor NOT NULL    "NULL or NOT NULL after IS"
//   [NOT] BETWEEN                    "lower bound after BETWEEN", "AND after the
//                                    lower bound of BETWEEN", "upper bound
//                                    after BETWEEN ... AND" (NOT BETWEEN alike)
// AS, IN, NOT IN and the prefixes stay quiet (other readings of the text
// remain). Other syntax errors come from the borrowed grammars (an
// unterminated quoted string, ip(1), a malformed sub-select range or FIND
// request, ...) and from the two nesting bounds. A tree deeper than
// max_nesting levels (a parenthesis, a prefix, a call, an operator over what
// precedes it, a member access or a window each add one) is a syntax error
// naming that bound, raised where the deepest operand or the too-long chain
// begins; a chain is refused at the step that goes too deep, so the parse
// never builds (or drops) a deeper tree. More than max_operand_nesting
// operands inside one another is a syntax error naming that bound, raised
// at the operand that would go deeper, before the recursion of the parse
// could exhaust a small stack.
//
// Built once and only read afterwards: parses on several threads share it.
// The per-parse state (nesting count, the chains already read) lives in the
// parse (see parse_expression in expression_component.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/fusion/include/vector.hpp>
#include <boost/spirit/include/qi_grammar.hpp>
#include <boost/spirit/include/qi_rule.hpp>
#include <boost/spirit/include/qi_symbols.hpp>

#include "zdr/query/ast/node.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

// The deepest parse tree an expression may have.
inline constexpr std::size_t max_nesting = 256;

// The label of the nesting error: "At line 1: expected at most 256 levels of
// nesting."
inline constexpr std::string_view nesting_label = "at most 256 levels of nesting";

// The most operands read inside one another (parentheses, prefixes, call
// arguments, IF parts, sub-selects). Each level is a recursion of the parse
// that takes 2.5 to 4 kB of stack, and the parse runs on the caller's
// thread, whose stack may be as small as 512 kB: 64 levels take about half
// of such a stack at most, which leaves the rest of the statement's work
// (and a build with larger frames) room. Long operator chains deepen the
// tree without recursion; max_nesting bounds them.
inline constexpr std::size_t max_operand_nesting = 64;

// The label of the operand nesting error: "At line 1: expected at most 64
// levels of nested operands."
inline constexpr std::string_view operand_nesting_label = "at most 64 levels of nested operands";

// The grammars an expression borrows, seen through their attributes only
// (the expression component defines them from the real grammars).
struct expression_subgrammars {
    template <typename Signature>
    using rule = boost::spirit::qi::rule<grammar_iterator, Signature, ::zdr::query::grammar::space_skipper>;
    template <typename Signature>
    using token_rule = boost::spirit::qi::rule<grammar_iterator, Signature>; // no skipper inside

    token_rule<std::string()> quoted_string;          // 'text'
    token_rule<std::string()> identifier;             // name or "quoted name"
    token_rule<zdr::query::identifier()> column;      // [table.]name[::json path]
    rule<zdr::timespec()> time_point;                 // 2024-01-01, now, ...
    token_rule<zdr::time::duration()> duration;       // 1d 12h, -1500ms
    rule<zdr::query::sub_time_interval()> time_range; // [RANGE] (begin, end)
    rule<zdr::query::find_request()> find_request;    // FIND(...)
    rule<std::uint32_t()> ipv4;                       // ip(a.b.c.d)
};

class expression_grammar
    : public boost::spirit::qi::grammar<grammar_iterator, ast::node(), ::zdr::query::grammar::space_skipper>,
      public expect_parser_base {
public:
    // `context` receives the nesting label; the sub-grammars must outlive
    // the grammar.
    expression_grammar(const expression_subgrammars& subgrammars, ::zdr::query::grammar::error_context* context);

    template <typename Signature>
    using rule = boost::spirit::qi::rule<grammar_iterator, Signature, ::zdr::query::grammar::space_skipper>;

    const expression_subgrammars& sub;

    boost::spirit::qi::symbols<char, std::string> binary_operator_symbols;
    boost::spirit::qi::symbols<char, std::string> match_operator_symbols;

    // operator_chain is the start rule; nested_chain is the same chain where
    // it is re-entered (parentheses, IF, arguments, sub-selects): there a
    // chain read once at a position is not read again.
    rule<ast::node()> operator_chain;
    rule<ast::node()> chain_body;
    // A binary symbol and its operand, a match symbol and its pattern; each
    // refuses a missing second part (see above).
    rule<boost::fusion::vector<std::string, ast::node>()> binary_step;
    rule<boost::fusion::vector<std::string, std::string>()> match_step;
    rule<ast::node()> nested_chain;
    rule<ast::node()> unary_operand; // counts the nesting, then unary_body
    rule<ast::node()> unary_body;
    rule<ast::node()> postfix_operand;
    rule<ast::node()> primary_operand;
    rule<ast::node()> if_expression;
    rule<ast::node()> function_call;
    rule<ast::node()> qualified_star;
    rule<ast::node()> sub_select_operand;
    rule<ast::node()> find_operand;
    rule<ast::node()> literal_list;
    rule<ast::node()> signed_literal; // counts the nesting, then signed_body
    rule<ast::node()> signed_body;
    rule<ast::node()> literal;
    rule<std::vector<ast::node>()> argument_list;
    rule<std::string()> function_name;
    rule<std::string()> member_name;
    rule<std::string()> window_text;
    rule<zdr::time::duration()> duration_literal;
    rule<zdr::timespec()> timespec_literal;
    rule<double()> double_literal;
    rule<std::uint64_t()> integer_literal;

private:
    // One group of rules each: the chain and the literals in translation
    // units of their own, the operand groups in expression_operands.cpp.
    void define_chain();
    void define_postfix();
    void define_primary();
    void define_calls();
    void define_literals();
};

} // namespace zdr::query
