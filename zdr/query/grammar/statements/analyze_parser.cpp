#include "zdr/query/grammar/statements/analyze_parser.hpp"

#include <utility>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

analyze_rule::analyze_rule(error_context* context)
    : labelled_grammar(context, "ANALYZE"), tables(context), time_ranges(context)
{
    const auto& kw = keyword_directive();

    columns %= (qi::lit('*') >> qi::attr(std::vector<std::string>{})) | (identifier % qi::lit(','));
    from_clause %= (qi::eps[label("FROM")] >> kw[qi::ascii::no_case["from"]]) > tables;
    in_clause %= ((qi::eps[label("IN")] >> kw[qi::ascii::no_case["in"]]) > time_ranges) |
                 qi::attr(zdr::query::time_ranges_clause{});
    start = (kw[qi::ascii::no_case["analyze"]] > qi::eps[label("'*' or column_name, ...")] > columns > from_clause >
             in_clause)[build([](auto& a) {
        return ast::parsed_analyze{std::move(at_c<0>(a)), std::move(at_c<1>(a)), std::move(at_c<2>(a))};
    })];
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_analyze_grammar, analyze_rule)

} // namespace zdr::query::grammar
