// What one expression parse keeps while it runs, and the two parser
// components that use it. Private to the expression grammar's sources.
//
// The expression grammar is shared by every parse, so the state of one parse
// lives here, reached through a thread-local pointer that parse_expression
// sets for the duration of its call (the grammar never runs another
// expression parse inside one, but scopes nest safely anyway).
//
// nesting_guard counts the operands being read inside one another (every
// level of parentheses, prefix operator, call argument, IF part or
// sub-select passes through unary_operand once). One more than
// max_operand_nesting levels is a syntax error at the operand that would go
// deeper, raised before the recursion can exhaust the stack.
//
// chain_parser reads an operator chain and refuses a resulting tree deeper
// than max_nesting (long operator chains deepen the tree without recursion).
// The step that goes too deep raises chain_too_deep at once, so no deeper
// tree is ever built; the chain reports it where it begins.
// Where chains are re-entered it remembers each chain read at a position:
// the grammar tries some texts twice (IF c THEN ... before a call of a
// function named if, a sub-select before a parenthesized expression), and
// without the memory nested forms like IF(IF(IF(... would take time
// exponential in their depth.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <string>
#include <unordered_map>

#include <boost/fusion/include/vector.hpp>
#include <boost/spirit/home/qi/detail/expectation_failure.hpp>
#include <boost/spirit/home/qi/parser.hpp>
#include <boost/spirit/home/qi/skip_over.hpp>
#include <boost/spirit/home/support/attributes.hpp>
#include <boost/spirit/home/support/info.hpp>
#include <boost/throw_exception.hpp>

#include "zdr/query/ast/node.hpp"
#include "zdr/query/grammar/expression/expression_actions.hpp"
#include "zdr/query/grammar/expression/expression_grammar.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/missing_element.hpp"
#include "zdr/query/grammar/typed_parser.hpp"

namespace zdr::query::detail {

struct remembered_chain {
    bool matched = false;
    grammar_iterator end = nullptr;
    ast::node node;
};

struct expression_parse_state {
    std::size_t nesting = 0;
    // An expression remembers a few chains (one per call argument, say):
    // their entries come from this buffer, more only from the heap.
    alignas(std::max_align_t) std::byte buffer[1024];
    std::pmr::monotonic_buffer_resource memory{buffer, sizeof buffer};
    std::pmr::unordered_map<grammar_iterator, remembered_chain> chains{&memory};
};

// The state of the parse running on this thread; null outside one.
expression_parse_state*& current_expression_parse() noexcept;

class expression_parse_scope {
public:
    expression_parse_scope() noexcept : previous_{current_expression_parse()} { current_expression_parse() = &state_; }
    ~expression_parse_scope() { current_expression_parse() = previous_; }
    expression_parse_scope(const expression_parse_scope&) = delete;
    expression_parse_scope& operator=(const expression_parse_scope&) = delete;

private:
    expression_parse_state state_;
    expression_parse_state* previous_;
};

// Stores the nesting label for `owner` and raises the syntax error at `where`.
[[noreturn]] void throw_nesting_error(const expect_parser_base* owner, grammar_iterator where, grammar_iterator last);

// The same with the operand nesting label.
[[noreturn]] void throw_operand_nesting_error(const expect_parser_base* owner, grammar_iterator where,
                                              grammar_iterator last);

template <typename Skipper>
grammar_iterator skipped(grammar_iterator first, grammar_iterator last, const Skipper& skipper)
{
    boost::spirit::qi::skip_over(first, last, skipper);
    return first;
}

template <typename Rule>
struct nesting_guard : ::zdr::query::grammar::typed_parser<nesting_guard<Rule>, ast::node> {
    const Rule* body;
    const expect_parser_base* owner;

    nesting_guard(const Rule* b, const expect_parser_base* o) noexcept : body{b}, owner{o} {}

    template <typename Context, typename Skipper, typename Attribute>
    bool parse(grammar_iterator& first, const grammar_iterator& last, Context& context, const Skipper& skipper,
               Attribute& attr) const
    {
        expression_parse_state* state = current_expression_parse();
        if (state == nullptr) return body->parse(first, last, context, skipper, attr);
        if (state->nesting > max_operand_nesting)
            throw_operand_nesting_error(owner, skipped(first, last, skipper), last);
        struct level {
            std::size_t& count;
            explicit level(std::size_t& c) noexcept : count{c} { ++count; }
            ~level() { --count; }
        } entered(state->nesting);
        return body->parse(first, last, context, skipper, attr);
    }

    template <typename Context>
    boost::spirit::info what(Context& context) const
    {
        return body->what(context);
    }
};

template <typename Rule>
struct chain_parser : ::zdr::query::grammar::typed_parser<chain_parser<Rule>, ast::node> {
    const Rule* body;
    const expect_parser_base* owner;
    bool remember;

    chain_parser(const Rule* b, const expect_parser_base* o, bool r) noexcept : body{b}, owner{o}, remember{r} {}

    template <typename Context, typename Skipper, typename Attribute>
    bool parse(grammar_iterator& first, const grammar_iterator& last, Context& context, const Skipper& skipper,
               Attribute& attr) const
    {
        expression_parse_state* state = current_expression_parse();
        if (remember && state != nullptr) {
            const auto found = state->chains.find(first);
            if (found != state->chains.end()) {
                if (!found->second.matched) return false;
                boost::spirit::traits::assign_to(found->second.node, attr);
                first = found->second.end;
                return true;
            }
        }
        ast::node node;
        grammar_iterator position = first;
        bool matched = false;
        try {
            matched = body->parse(position, last, context, skipper, node);
        } catch (const chain_too_deep&) {
            throw_nesting_error(owner, skipped(first, last, skipper), last);
        }
        if (matched && ast::depth(node) > max_nesting) throw_nesting_error(owner, skipped(first, last, skipper), last);
        if (remember && state != nullptr) state->chains.emplace(first, remembered_chain{matched, position, node});
        if (!matched) return false;
        boost::spirit::traits::assign_to(std::move(node), attr);
        first = position;
        return true;
    }

    template <typename Context>
    boost::spirit::info what(Context& context) const
    {
        return body->what(context);
    }
};

// An operator symbol and the operand that must follow it: once the symbol
// is read, no operand is a syntax error naming the operator as written
// ("operand after '>'"), raised where the operand should begin. Without
// the symbol it fails quietly. Its attribute is (the symbol's value, the
// operand), as the sequence of the two would give.
template <typename Symbols, typename Rule>
struct operator_then_parser : boost::spirit::qi::primitive_parser<operator_then_parser<Symbols, Rule>> {
    const Symbols* symbols;
    const Rule* operand;
    const expect_parser_base* owner;
    const char* expected; // what the operand is: "operand", "quoted pattern"

    operator_then_parser(const Symbols* s, const Rule* r, const expect_parser_base* o, const char* e) noexcept
        : symbols{s}, operand{r}, owner{o}, expected{e}
    {}

    using operand_type = typename Rule::attr_type;

    template <typename Context, typename Iterator>
    struct attribute {
        using type = boost::fusion::vector<std::string, operand_type>;
    };

    template <typename Context, typename Skipper, typename Attribute>
    bool parse(grammar_iterator& first, const grammar_iterator& last, Context& context, const Skipper& skipper,
               Attribute& attr) const
    {
        const grammar_iterator begin = skipped(first, last, skipper);
        grammar_iterator position = begin;
        std::string op;
        if (!symbols->parse(position, last, context, skipper, op)) return false;
        const grammar_iterator after = position;
        operand_type value{};
        if (!operand->parse(position, last, context, skipper, value))
            grammar::throw_missing_element_made(owner,
                                                std::string(expected) + " after '" + std::string(begin, after) + "'",
                                                skipped(after, last, skipper), last);
        boost::spirit::traits::assign_to(
            boost::fusion::vector<std::string, operand_type>(std::move(op), std::move(value)), attr);
        first = position;
        return true;
    }

    template <typename Context>
    boost::spirit::info what(Context& context) const
    {
        return symbols->what(context);
    }
};

} // namespace zdr::query::detail
