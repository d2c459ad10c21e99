/*
 * Builds the TRIM TABLE rule, which collects a table list and a time range and moves both into one
 * parsed_trim.
 */
#include "zdr/query/grammar/statements/table_maintenance_parsers.hpp"

#include <utility>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

trim_table_rule::trim_table_rule(error_context* context)
    : labelled_grammar(context, "trim table"), tables(context), time_ranges(context)
{
    const auto& kw = keyword_directive();

    // Once IN has matched, `>` throws on a bad range instead of falling back to the default;
    // without IN, attr succeeds and reads nothing.
    in_clause %=
        ((qi::eps[label("IN")] >> kw[qi::ascii::no_case["in"]]) > time_ranges) | qi::attr(time_ranges_clause{});
    // Words and labels carry no value, so index 0 is the table list and index 1 the range; an
    // added part with a value would shift them.
    start = (kw[qi::ascii::no_case["trim"]] > qi::eps[label("TABLE")] > kw[qi::ascii::no_case["table"]] > tables >
             in_clause)[build([](auto& a) {
        return ast::parsed_trim{std::move(at_c<0>(a)), std::move(at_c<1>(a))};
    })];
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_trim_table_grammar, trim_table_rule)

} // namespace zdr::query::grammar
