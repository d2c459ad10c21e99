// The one entry through which statement grammars read an expression.
//
// An expression_component owns the grammars an expression borrows (quoted
// strings, identifiers, columns with JSON paths, time points, durations,
// sub-select ranges, FIND requests, IPv4 addresses) and the expression
// grammar built over them, once. It is immutable after construction, so
// parses on several threads may share it.
//
// ast_node_spirit_parser is the Spirit component statement rules use:
//     rule<ast::node()> node_rule = ast_node_spirit_parser(component);
// It skips white space, reads the longest expression it can and yields its
// parse tree; white space after the expression and an incomplete operator
// tail ("a +" at the end) are left to the caller. A null component never
// matches. Syntax errors of the borrowed grammars and of the nesting bound
// leave as boost::spirit::qi::expectation_failure.
#pragma once

#include <memory>

#include <boost/spirit/home/qi/parser.hpp>
#include <boost/spirit/home/qi/skip_over.hpp>
#include <boost/spirit/home/support/attributes.hpp>
#include <boost/spirit/home/support/info.hpp>

#include "zdr/query/ast/node.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/typed_parser.hpp"

namespace zdr::query {

class expression_component;

struct expression_component_deleter {
    void operator()(expression_component* component) const noexcept;
};

using expression_component_ptr = std::unique_ptr<expression_component, expression_component_deleter>;

// `context` receives the labels of the FIND grammar and of the nesting bound
// (null: none are stored).
[[nodiscard]] expression_component_ptr make_expression_component(::zdr::query::grammar::error_context* context);

// Reads one expression from `first` (no white space skipped first). On a
// match `first` moves past the expression and `out` holds its tree;
// otherwise both are unchanged.
bool parse_expression(const expression_component& component, grammar_iterator& first, grammar_iterator last,
                      ast::node& out);

struct ast_node_spirit_parser : ::zdr::query::grammar::typed_parser<ast_node_spirit_parser, ast::node> {
    const expression_component* component = nullptr;

    explicit ast_node_spirit_parser(const expression_component* c) noexcept : component{c} {}

    template <typename Context, typename Skipper, typename Attribute>
    bool parse(grammar_iterator& first, const grammar_iterator& last, Context&, const Skipper& skipper,
               Attribute& attr) const
    {
        boost::spirit::qi::skip_over(first, last, skipper);
        if (component == nullptr) return false;
        ast::node node;
        grammar_iterator position = first;
        if (!parse_expression(*component, position, last, node)) return false;
        boost::spirit::traits::assign_to(std::move(node), attr);
        first = position;
        return true;
    }

    template <typename Context>
    boost::spirit::info what(Context&) const
    {
        return boost::spirit::info("expression");
    }
};

} // namespace zdr::query
