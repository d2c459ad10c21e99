#include "zdr/query/grammar/statements/table_maintenance_parsers.hpp"

#include <utility>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

repair_table_rule::repair_table_rule(error_context* context)
    : repair_table_rule::base_type(statement, "repair table"),
      expect_parser_base{context},
      tables(context),
      time_ranges(context)
{
    const auto& kw = keyword_directive();

    index_form %= kw[qi::ascii::no_case["index"]] >> qi::attr(ast::parsed_repair_table{{}, {}, 1});
    range_form =
        ((kw[qi::ascii::no_case["in"]] > time_ranges) | qi::attr(time_ranges_clause{}))[build([](auto& ranges) {
            return ast::parsed_repair_table{{}, std::move(ranges), 0};
        })];
    statement = ((kw[qi::ascii::no_case["repair"]] >> qi::eps[label(this, "TABLE")] >>
                  kw[qi::ascii::no_case["table"]]) > tables > (index_form | range_form))[build([](auto& a) {
        ast::parsed_repair_table record = std::move(at_c<1>(a));
        record.tables = std::move(at_c<0>(a));
        return record;
    })];
}

ZDR_SPIRIT_RULES_END

statement_grammar make_repair_table_grammar(error_context* context)
{
    return own_statement_grammar(&repair_table_rule::statement, context);
}

} // namespace zdr::query::grammar
