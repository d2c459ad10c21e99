/*
 * Parses DROP TABLE with an optional IF EXISTS and a table list into one record.
 */
#include "zdr/query/grammar/statements/table_maintenance_parsers.hpp"

#include <utility>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

drop_table_rule::drop_table_rule(error_context* context) : labelled_grammar(context, "drop table"), tables(context)
{
    const auto& kw = keyword_directive();

    // Once IF is read, EXISTS is required, so «DROP TABLE if» is a syntax error and not a table
    // called if.
    if_exists %=
        (kw[qi::ascii::no_case["if"]] > qi::eps[label("EXISTS")] > kw[qi::ascii::no_case["exists"]] > qi::attr(true)) |
        qi::attr(false);
    // DROP and TABLE are joined by >>, so another DROP statement fails quietly here and leaves its
    // label behind; the table list after them is mandatory.
    start = ((kw[qi::ascii::no_case["drop"]] >> qi::eps[label("TABLE, USER or USER_PROPERTY")] >>
              kw[qi::ascii::no_case["table"]]) > if_exists > tables)[build([](auto& a) {
        return ast::parsed_drop_table{at_c<0>(a), std::move(at_c<1>(a))};
    })];
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_drop_table_grammar, drop_table_rule)

} // namespace zdr::query::grammar
