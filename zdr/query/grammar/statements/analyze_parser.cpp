#include "zdr/query/grammar/statements/analyze_parser.hpp"

#include <utility>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

analyze_rule::analyze_rule(error_context* context)
    : analyze_rule::base_type(statement, "ANALYZE"), expect_parser_base{context}, tables(context), time_ranges(context)
{
    const auto& kw = keyword_directive();

    columns %= (qi::lit('*') >> qi::attr(std::vector<std::string>{})) | (identifier % qi::lit(','));
    from_clause %= (qi::eps[label(this, "FROM")] >> kw[qi::ascii::no_case["from"]]) > tables;
    in_clause %= ((qi::eps[label(this, "IN")] >> kw[qi::ascii::no_case["in"]]) > time_ranges) |
                 qi::attr(zdr::query::time_ranges_clause{});
    statement = (kw[qi::ascii::no_case["analyze"]] > qi::eps[label(this, "'*' or column_name, ...")] > columns >
                 from_clause > in_clause)[build([](auto& a) {
        return ast::parsed_analyze{std::move(at_c<0>(a)), std::move(at_c<1>(a)), std::move(at_c<2>(a))};
    })];
}

ZDR_SPIRIT_RULES_END

statement_grammar make_analyze_grammar(error_context* context)
{
    return own_statement_grammar(&analyze_rule::statement, context);
}

} // namespace zdr::query::grammar
