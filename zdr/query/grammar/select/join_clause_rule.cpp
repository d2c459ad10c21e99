#include "zdr/query/grammar/select/join_clause_rule.hpp"

#include <utility>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/symbols_parser_def.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query {

template class symbols_parser<join_type>;

} // namespace zdr::query

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

join_clause_rule::join_clause_rule(error_context* context)
    : labelled_grammar(context, "JOIN clause"), join_types("asof types", join_type_names, context), interpolate(context)
{
    const auto& kw = keyword_directive();

    interpolation %= interpolate | qi::attr(interpolation_clause{});
    // The eps steps skip the white space before a keyword that must follow,
    // so that a missing one is reported where the text goes on.
    lookback %= (kw[qi::ascii::no_case["with"]] > qi::eps > kw[qi::ascii::no_case["lookback"]] > duration) |
                qi::attr(zdr::time::duration{});

    time_ranges_join = (kw[qi::ascii::no_case["asof"]] > qi::eps > kw[qi::ascii::no_case["join"]] > generator >
                        interpolation > lookback)[build([](auto& a) {
        time_ranges_join_clause& parsed = at_c<0>(a);
        joined_table join;
        join.type = join_type::asof_time_ranges;
        join.time_ranges.ranges = std::move(parsed.ranges);
        join.time_ranges.months = std::move(parsed.months);
        join.time_ranges.weekdays = std::move(parsed.weekdays);
        join.time_ranges.times_of_day = std::move(parsed.times_of_day);
        join.step = parsed.step;
        join.interpolation = at_c<1>(a);
        join.lookback = at_c<2>(a);
        return join;
    })];

    typed_join = (join_types > qi::eps > kw[qi::ascii::no_case["asof"]] > qi::eps > kw[qi::ascii::no_case["join"]] >
                  table_sources > interpolation > lookback)[build([](auto& a) {
        joined_table join;
        join.type = at_c<0>(a);
        join.tables = std::move(at_c<1>(a));
        join.interpolation = at_c<2>(a);
        join.lookback = at_c<3>(a);
        return join;
    })];

    start %= time_ranges_join | typed_join;
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
