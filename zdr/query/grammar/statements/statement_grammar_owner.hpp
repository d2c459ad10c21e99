// Builds a statement_grammar from a statement grammar object: included only
// by the unit that defines the object's constructor, which has Spirit at hand.
#pragma once

#include <memory>
#include <utility>

#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/statements/statement_grammars.hpp"

namespace zdr::query::grammar {

namespace detail {

// Parses into a fresh record and moves it into the parsed statement only
// when the whole rule matched.
template <typename Record>
bool run_statement_rule(const void* parser, iterator& first, iterator last, ast::parsed_statement& out)
{
    const auto& rule = *static_cast<const boost::spirit::qi::rule<iterator, Record(), space_skipper>*>(parser);
    boost::spirit::unused_type context;
    Record record{};
    iterator position = first;
    if (!rule.parse(position, last, context, compiled_skipper{}, record)) return false;
    out = std::move(record);
    first = position;
    return true;
}

template <typename Record>
statement_grammar::run_function runner_of(const boost::spirit::qi::rule<iterator, Record(), space_skipper>&) noexcept
{
    return &run_statement_rule<Record>;
}

} // namespace detail

// Builds `Grammar(args...)` on the heap and runs its rule `start`.
template <typename Grammar, typename... Args>
statement_grammar own_statement_grammar(Args&&... args)
{
    std::shared_ptr<const Grammar> grammar = std::make_shared<Grammar>(std::forward<Args>(args)...);
    // Spirit overloads unary & on rules.
    const auto* rule = std::addressof(grammar->start);
    const statement_grammar::run_function run = detail::runner_of(*rule);
    return statement_grammar(std::shared_ptr<const void>(std::move(grammar), rule), run);
}

} // namespace zdr::query::grammar

// Defines `statement_grammar maker(error_context* context)`, declared in
// statement_grammars.hpp, as the grammar Grammar(context, args...).
#define ZDR_STATEMENT_GRAMMAR(maker, Grammar, ...)                                                                     \
    statement_grammar maker(error_context* context)                                                                    \
    {                                                                                                                  \
        return own_statement_grammar<Grammar>(context __VA_OPT__(, ) __VA_ARGS__);                                     \
    }
