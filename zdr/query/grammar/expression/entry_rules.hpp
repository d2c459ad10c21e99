// How statement grammars take an expression: the grammars "expression" and
// "condition", and the pieces of a select-list item and of a select list.
//
//   expression := node {expression_from_ast}    (zdr/query/from_ast)
//   condition  := node {condition_from_ast}
//   node       := one expression read by the expression component
//
// A tree the conversion cannot use (a condition where a value is wanted, an
// unknown function, ...) makes the rule fail quietly with the position back
// where the expression began; the statement grammar around it decides what
// to report. Syntax errors inside the expression (an unterminated string, a
// nesting bound, ...) leave as expectation failures.
//
// with_raw_parser(&rule) reads what `rule` reads and yields the pair of the
// source text it covered (from the first non-blank byte to the end of the
// last token, white space inside kept) and the rule's attribute: a select
// item keeps the text as written beside its tree.
//
// Each grammar owns its own expression component, built with it and only
// read afterwards; the grammars may serve parses on several threads at once.
#pragma once

#include <utility>
#include <vector>

#include <boost/range/iterator_range_core.hpp>
#include <boost/spirit/home/qi/parser.hpp>
#include <boost/spirit/home/qi/skip_over.hpp>
#include <boost/spirit/home/support/attributes.hpp>
#include <boost/spirit/home/support/info.hpp>
#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/ast/node.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/expression/expression.hpp"
#include "zdr/query/grammar/expression/ast_node_parser.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/typed_parser.hpp"

namespace zdr::query::grammar {

using ast_node_rule = boost::spirit::qi::rule<iterator, ast::node(), space_skipper>;

// After a tree was refused: when it calls a function no expression form
// knows, `owner`'s context notes the name and where the call stands in the
// expression's text [where, end), so that a syntax error there names the
// function.
void note_unknown_function(const expect_parser_base* owner, const ast::node& tree, iterator where, iterator end);

// The source text of an item and its tree.
using raw_node = std::pair<boost::iterator_range<iterator>, ast::node>;

class expression_rule : public labelled_grammar<zdr::query::expression> {
public:
    explicit expression_rule(error_context* context);

    expression_component_ptr component;
    ast_node_rule node;
    boost::spirit::qi::rule<iterator, raw_node(), space_skipper> raw;
};

class condition_rule : public labelled_grammar<zdr::query::conditional_expression> {
public:
    explicit condition_rule(error_context* context);

    expression_component_ptr component;
    ast_node_rule node;
    boost::spirit::qi::rule<iterator, raw_node(), space_skipper> raw;
};

// One select-list item as written: its source text and its tree, for the
// select item building (alias, star forms, conversion) that follows it.
class raw_expression_rule : public labelled_grammar<raw_node> {
public:
    explicit raw_expression_rule(error_context* context);

    expression_component_ptr component;
    ast_node_rule node;
};

// A select list as written: one or more items separated by ",", each with
// its source text and tree. When no item follows a ",", the list ends before
// that "," and leaves it to the caller; the list raises no error of its own.
class raw_expression_list_rule : public labelled_grammar<std::vector<raw_node>> {
public:
    explicit raw_expression_list_rule(error_context* context);

    raw_expression_rule item;
};

template <typename Rule>
struct with_raw_parser
    : typed_parser<with_raw_parser<Rule>, std::pair<boost::iterator_range<iterator>, typename Rule::attr_type>> {
    const Rule* subject;

    explicit with_raw_parser(const Rule* s) noexcept : subject{s} {}

    template <typename Context, typename Skipper, typename Attribute>
    bool parse(iterator& first, const iterator& last, Context& context, const Skipper& skipper, Attribute& attr) const
    {
        boost::spirit::qi::skip_over(first, last, skipper);
        iterator position = first;
        typename Rule::attr_type value{};
        if (!subject->parse(position, last, context, skipper, value)) return false;
        boost::spirit::traits::assign_to(std::pair<boost::iterator_range<iterator>, typename Rule::attr_type>(
                                             boost::iterator_range<iterator>(first, position), std::move(value)),
                                         attr);
        first = position;
        return true;
    }

    template <typename Context>
    boost::spirit::info what(Context& context) const
    {
        return subject->what(context);
    }
};

} // namespace zdr::query::grammar
