/*
 * Builds the UPDATE rule: head, set_clause and in_clause yield one value each, the WHERE parser or
 * its default a fourth, and the final action moves all four into a parsed_update.
 */
#include "zdr/query/grammar/statements/update_parser.hpp"

#include <utility>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

update_rule::update_rule(error_context* context)
    : labelled_grammar(context, "update"), tables(context), time_ranges(context), where(context), assignments(context)
{
    const auto& kw = keyword_directive();

    head %= kw[qi::ascii::no_case["update"]] > tables;
    set_clause %=
        (qi::eps[label("SET")] >> kw[qi::ascii::no_case["set"]]) > qi::eps[label("column = value, ...")] > assignments;
    // After IN is read a bad range throws, so a mistyped range cannot turn into an update over the
    // default one.
    in_clause %= ((qi::eps[label("IN")] >> kw[qi::ascii::no_case["in"]]) > time_ranges) |
                 qi::attr(zdr::query::time_ranges_clause{});
    // The parts are joined by `>>` because `>` would make a missing SET throw here, before the
    // dispatch could report it.
    start = (head >> set_clause >> in_clause >>
             (where | qi::attr(zdr::query::conditional_expression{true})))[build([](auto& a) {
        // The indexes follow the rule order (tables, assignments, range, condition), which has to
        // match the member order of parsed_update.
        return ast::parsed_update{std::move(at_c<0>(a)), std::move(at_c<1>(a)), std::move(at_c<2>(a)),
                                  std::move(at_c<3>(a))};
    })];
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_update_grammar, update_rule)

} // namespace zdr::query::grammar
