/*
 * Reads the columns of an aggregated table by trying a full definition first and a plain column
 * name second. Inner rules build the aggregation, the definition rule pairs it with its output
 * name, and semantic actions move the result upward. An alternative that fails quietly rewinds, so
 * the next one starts at the same byte.
 */
#include "zdr/query/grammar/expression/aggregated_table_function_rule.hpp"

#include "zdr/aggregation/state/aggregation_records.hpp"
#include "zdr/query/expression/makers.hpp"
#include "zdr/query/grammar/rule_unit.hpp"

namespace zdr::query::grammar {

void aggregation_symbols(aggregation_table& table)
{
    for (const zdr::aggregation::aggregation_call_name& call : zdr::aggregation::aggregation_call_names)
        table.add(call.text, call.kind);
}

ZDR_SPIRIT_RULES_BEGIN

aggregated_table_function_rule::aggregated_table_function_rule(error_context* context)
    : labelled_grammar(context, "aggregated table function"), operand{context}
{
    namespace ascii = qi::ascii;
    aggregation_symbols(kinds);

    aggregation = (kinds >> qi::lit('(') >> operand >> qi::lit(')'))[([](auto& parts, auto& ctx, bool&) {
        at_c<0>(ctx.attributes) = zdr::query::make_aggregation(at_c<0>(parts), std::move(at_c<1>(parts)));
    })];
    // A missing "." is a plain failure, but once it is read, ">" turns a missing "$timestamp" into
    // an expectation failure instead of a rewind.
    timestamp_aggregation =
        (aggregation >> qi::lit('.') >
         qi::no_skip[qi::lit("$timestamp")])[([](zdr::query::expression& value, auto& ctx, bool& pass) {
            std::optional<zdr::query::expression> rewritten = zdr::query::timestamp_of_aggregation(value);
            pass = rewritten.has_value();
            if (pass) at_c<0>(ctx.attributes) = std::move(*rewritten);
        })];
    // The timestamp form goes first: the bare aggregation would match the first(p) of
    // first(p).$timestamp, then fail at "over" with no return to the other alternative. In
    // exchange, sum(x) is read twice when no "." follows it.
    definition = ((timestamp_aggregation | aggregation) >> ascii::no_case["over"] >> ascii::no_case["$window"] >>
                  ascii::no_case["as"] >> name)[([](auto& parts, auto& ctx, bool&) {
        at_c<0>(ctx.attributes) =
            zdr::query::aggregated_table_function{std::move(at_c<0>(parts)), std::move(at_c<1>(parts))};
    })];
    start = definition[([](zdr::query::aggregated_table_function& function, auto& ctx, bool&) {
                at_c<0>(ctx.attributes) = std::move(function);
            })] |
            column[([](zdr::query::identifier& name, auto& ctx, bool&) {
                at_c<0>(ctx.attributes) =
                    zdr::query::aggregated_table_function{zdr::query::expression(std::move(name)), {}};
            })];
}

aggregated_table_function_list_rule::aggregated_table_function_list_rule(error_context* context)
    : labelled_grammar(context, "aggregated table function list"), function{context}
{
    start %= function % qi::lit(',');
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
