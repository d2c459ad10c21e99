#include "zdr/query/grammar/time/datepart_filter_rule.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

datepart_filter_rule::datepart_filter_rule(error_context* context) : labelled_grammar(context, "datepart")
{
    datepart_symbols(parts);
    relationship_symbols(relations);
    weekday_symbols(weekdays);

    const auto& kw = keyword_directive();
    // A label step built in a helper must own its action: qi::eps[action]
    // only refers to the action, which dies when the helper returns.
    const auto step = [this](std::string_view text) { return qi::copy(qi::eps[label(text)]); };

    // The three labelled steps both forms share; each is reported where its
    // group begins.
    const auto comma = qi::copy(step("','") >> qi::lit(','));
    const auto timestamp = qi::copy(step("$timestamp") >> kw[qi::ascii::no_case["$timestamp"]]);
    const auto close = qi::copy(step("')'") >> qi::lit(')'));

    weekday_form = (qi::ascii::no_case["weekday"] > comma > timestamp > close > relations >
                    weekdays)[assign([](const auto& a) { return zdr::time::datepart_filter(at_c<0>(a), at_c<1>(a)); })];
    generic_form = (parts > comma > timestamp > close > relations > qi::int_parser<std::int32_t, 10, 1, -1>())[assign(
        [](const auto& a) { return zdr::time::datepart_filter(at_c<0>(a), at_c<1>(a), at_c<2>(a)); })];

    start %= (step("DATEPART") >> kw[qi::ascii::no_case["datepart"]]) > (step("'('") >> qi::lit('(')) >
             (weekday_form | generic_form);
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
