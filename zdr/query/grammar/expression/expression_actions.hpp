// Semantic actions of the expression grammar (plain function objects). Each
// makes one node with the makers of zdr/query/ast/node_makers.hpp; the
// folding ones replace the rule's accumulated node (_val) by a node over it.
// Private to the expression grammar's sources; rules using them are defined
// with "=".
#pragma once

#include <exception>
#include <string>
#include <utility>

#include <boost/fusion/include/at_c.hpp>
#include <boost/spirit/home/qi/copy.hpp>
#include <boost/spirit/home/qi/directive/no_case.hpp>
#include <boost/spirit/home/qi/string/lit.hpp>
#include <boost/spirit/home/support/unused.hpp>

#include "zdr/query/ast/node_makers.hpp"
#include "zdr/query/grammar/expression/expression_grammar.hpp"
#include "zdr/query/grammar/lexical/keyword.hpp"

namespace zdr::query::detail {

using boost::fusion::at_c;

template <typename Context>
ast::node& accumulated(Context& context) noexcept
{
    return at_c<0>(context.attributes);
}

// Raised by a step that made the tree deeper than max_nesting. The chain
// being read turns it into the nesting error where that chain begins
// (chain_parser). Refusing at the step that goes too deep, not once the
// chain is read, keeps every tree the parse builds or drops shallow: a
// chain of thousands of operators would otherwise be a tree thousands of
// levels deep, which the recursive release of its nodes cannot take on a
// small thread stack.
struct chain_too_deep : std::exception {
    [[nodiscard]] const char* what() const noexcept override { return "expression nested too deeply"; }
};

// Refuses `node` when it is deeper than the bound.
inline void check_depth(const ast::node& node)
{
    if (ast::depth(node) > max_nesting) throw chain_too_deep{};
}

// _val = the parsed node.
struct keep_node {
    template <typename Attribute, typename Context>
    void operator()(Attribute& node, Context& context, bool&) const
    {
        accumulated(context) = std::move(node);
    }
};

// _val = f(parsed value).
template <typename F>
struct make_with {
    F f;
    template <typename Attribute, typename Context>
    void operator()(Attribute& value, Context& context, bool&) const
    {
        accumulated(context) = f(std::move(value));
    }
};

template <typename F>
make_with<F> make(F f)
{
    return make_with<F>{std::move(f)};
}

// _val = unary(op, parsed operand).
struct prefix {
    std::string op;
    template <typename Context>
    void operator()(ast::node& operand, Context& context, bool&) const
    {
        accumulated(context) = grammar::make_unary(op, std::move(operand));
    }
};

// _val = binary(op, _val, parsed right operand).
struct fold_binary {
    std::string op;
    template <typename Context>
    void operator()(ast::node& right, Context& context, bool&) const
    {
        ast::node& left = accumulated(context);
        left = grammar::make_binary(op, std::move(left), std::move(right));
        check_depth(left);
    }
};

// _val = binary(op, _val, string literal) for the quoted-string tails.
struct fold_pattern {
    std::string op;
    template <typename Context>
    void operator()(std::string& text, Context& context, bool&) const
    {
        ast::node& left = accumulated(context);
        left = grammar::make_binary(op, std::move(left), grammar::make_string(std::move(text)));
        check_depth(left);
    }
};

// _val = binary(stored text, _val, right): the symbol tails.
struct fold_symbol {
    template <typename Attribute, typename Context>
    void operator()(Attribute& parts, Context& context, bool&) const
    {
        ast::node& left = accumulated(context);
        left = grammar::make_binary(std::move(at_c<0>(parts)), std::move(left), std::move(at_c<1>(parts)));
        check_depth(left);
    }
};

struct fold_match_symbol {
    template <typename Attribute, typename Context>
    void operator()(Attribute& parts, Context& context, bool&) const
    {
        ast::node& left = accumulated(context);
        left = grammar::make_binary(std::move(at_c<0>(parts)), std::move(left),
                                    grammar::make_string(std::move(at_c<1>(parts))));
        check_depth(left);
    }
};

// _val = ternary(op, _val, low, high): BETWEEN and NOT BETWEEN.
struct fold_between {
    std::string op;
    template <typename Attribute, typename Context>
    void operator()(Attribute& bounds, Context& context, bool&) const
    {
        ast::node& value = accumulated(context);
        value = grammar::make_ternary(op, std::move(value), std::move(at_c<0>(bounds)), std::move(at_c<1>(bounds)));
        check_depth(value);
    }
};

// _val = unary(op, _val): IS NULL and IS NOT NULL.
struct fold_postfix {
    bool negated;
    template <typename Context>
    void operator()(boost::spirit::unused_type, Context& context, bool&) const
    {
        ast::node& value = accumulated(context);
        value = negated ? grammar::is_not_null_action(std::move(value)) : grammar::is_null_action(std::move(value));
        check_depth(value);
    }
};

// A whole word in any ASCII case: no letter, digit or "_" may follow it.
inline auto keyword(const char* word)
{
    return boost::spirit::qi::copy(::zdr::query::grammar::keyword_directive()[boost::spirit::qi::ascii::no_case[word]]);
}

// The letters in any ASCII case, with no test of what follows.
inline auto word(const char* letters) { return boost::spirit::qi::copy(boost::spirit::qi::ascii::no_case[letters]); }

} // namespace zdr::query::detail
