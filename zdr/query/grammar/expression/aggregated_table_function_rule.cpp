#include "zdr/query/grammar/expression/aggregated_table_function_rule.hpp"

#include "zdr/query/expression/makers.hpp"
#include "zdr/query/grammar/rule_unit.hpp"

namespace zdr::query::grammar {

void aggregation_symbols(aggregation_table& table)
{
    using zdr::aggregation_type;
    table.add("first", aggregation_type::first)("last", aggregation_type::last)("min", aggregation_type::min)(
        "max", aggregation_type::max)("arithmetic_mean", aggregation_type::arithmetic_mean)(
        "avg", aggregation_type::arithmetic_mean)("harmonic_mean", aggregation_type::harmonic_mean)(
        "geometric_mean", aggregation_type::geometric_mean)("quadratic_mean", aggregation_type::quadratic_mean)(
        "count", aggregation_type::count)("sum", aggregation_type::sum)(
        "sum_of_squares", aggregation_type::sum_of_squares)("abs_energy", aggregation_type::sum_of_squares)(
        "spread", aggregation_type::spread)("sample_variance", aggregation_type::sample_variance)(
        "sample_stddev", aggregation_type::sample_stddev)("population_variance", aggregation_type::population_variance)(
        "population_stddev", aggregation_type::population_stddev)("abs_min", aggregation_type::abs_min)(
        "abs_max", aggregation_type::abs_max)("product", aggregation_type::product)(
        "skewness", aggregation_type::skewness)("kurtosis", aggregation_type::kurtosis)(
        "distinct_count", aggregation_type::distinct_count)("adjacent_count", aggregation_type::adjacent_count)(
        "sum_of_abs", aggregation_type::sum_of_abs)("sum_of_abs_changes", aggregation_type::sum_of_abs_changes)(
        "array_accum", aggregation_type::array_accum)("row_number", aggregation_type::row_number)(
        "median", aggregation_type::median)("approximate_median", aggregation_type::approximate_median)(
        "first.$timestamp", aggregation_type::first_timestamp)("last.$timestamp", aggregation_type::last_timestamp)(
        "min.$timestamp", aggregation_type::min_timestamp)("max.$timestamp", aggregation_type::max_timestamp)(
        "abs_min.$timestamp", aggregation_type::abs_min_timestamp)("abs_max.$timestamp",
                                                                   aggregation_type::abs_max_timestamp);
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
    timestamp_aggregation =
        (aggregation >> qi::lit('.') >
         qi::no_skip[qi::lit("$timestamp")])[([](zdr::query::expression& value, auto& ctx, bool& pass) {
            std::optional<zdr::query::expression> rewritten = zdr::query::timestamp_of_aggregation(value);
            pass = rewritten.has_value();
            if (pass) at_c<0>(ctx.attributes) = std::move(*rewritten);
        })];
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
