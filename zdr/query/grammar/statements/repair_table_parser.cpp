#include "zdr/query/grammar/statements/table_maintenance_parsers.hpp"

#include <utility>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/record_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

repair_table_rule::repair_table_rule(error_context* context)
    : labelled_grammar(context, "repair table"), tables(context), time_ranges(context)
{
    const auto& kw = keyword_directive();

    index_form %= kw[qi::ascii::no_case["index"]] >> qi::attr(ast::parsed_repair_table{{}, {}, 1});
    range_form =
        ((kw[qi::ascii::no_case["in"]] > time_ranges) | qi::attr(time_ranges_clause{}))[build([](auto& ranges) {
            return ast::parsed_repair_table{{}, std::move(ranges), 0};
        })];
    start = ((kw[qi::ascii::no_case["repair"]] >> qi::eps[label("TABLE")] >> kw[qi::ascii::no_case["table"]]) > tables >
             (index_form | range_form))[leading_into<&ast::parsed_repair_table::tables>{}];
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_repair_table_grammar, repair_table_rule)

} // namespace zdr::query::grammar
