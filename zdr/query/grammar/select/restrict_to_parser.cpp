#include "zdr/query/grammar/select/restrict_to_parser.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query {

ZDR_SPIRIT_RULES_BEGIN

restrict_to_parser::restrict_to_parser(::zdr::query::grammar::error_context* context)
    : labelled_grammar(context, "RESTRICT TO"), default_by_columns{identifier("$table"), identifier("$timestamp")}
{
    namespace zqg = ::zdr::query::grammar;
    const auto& kw = zqg::keyword_directive();

    restrictions.add("first", kernel::restriction_type::first)("last", kernel::restriction_type::last)(
        "min", kernel::restriction_type::min)("max", kernel::restriction_type::max)(
        "abs_min", kernel::restriction_type::abs_min)("abs_max", kernel::restriction_type::abs_max);

    column_list %= column % qi::lit(',');

    start = (kw[qi::ascii::no_case["restrict"]] > qi::eps[label("TO")] > kw[qi::ascii::no_case["to"]] >
             qi::eps[label("restriction(column_name)")] > restrictions > qi::lit('(') > column > qi::lit(')') >
             ((kw[qi::ascii::no_case["by"]] > qi::eps > column_list) |
              qi::attr(default_by_columns)))[zqg::build([](auto& a) {
        return ast::restrict_to_clause{at_c<0>(a), std::move(at_c<1>(a)), std::move(at_c<2>(a))};
    })];
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query
