#include "zdr/query/grammar/select/interpolate_clause_rule.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/symbols_parser_def.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query {

template class symbols_parser<interpolation_type>;
template class symbols_parser<interpolation_direction>;

} // namespace zdr::query

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

interpolate_clause_rule::interpolate_clause_rule(error_context* context)
    : labelled_grammar(context, "INTERPOLATE clause"),
      methods("interpolation methods", interpolation_type_names, context),
      directions("interpolation limit directions", interpolation_direction_names, context)
{
    const auto& kw = keyword_directive();

    // The eps steps skip the white space before a name, so that a wrong name
    // is reported where it begins.
    start = (kw[qi::ascii::no_case["interpolate"]] > qi::lit('(') > kw[qi::ascii::no_case["method"]] > qi::lit('=') >
             qi::eps > methods >
             ((qi::lit(',') > kw[qi::ascii::no_case["limit_direction"]] > qi::lit('=') > qi::eps > directions) |
              qi::attr(interpolation_direction::forward)) > qi::lit(')'))[assign([](const auto& a) {
        return interpolation_clause{at_c<0>(a), at_c<1>(a)};
    })];
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
