#include "zdr/query/grammar/statements/alter_table_parser.hpp"

#include <utility>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/record_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"
#include "zdr/query/grammar/time/duration_conversions.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

alter_table_rule::alter_table_rule(error_context* context)
    : labelled_grammar(context, "alter table"), tables(context), column_definition(context)
{
    const auto& kw = keyword_directive();

    renaming = (qi::eps[label("column_name TO new_column_name")] > identifier >
                (qi::eps[label("TO")] >> kw[qi::ascii::no_case["to"]]) > qi::eps[label("new_column_name")] >
                identifier)[build([](auto& a) {
        return zdr::query::column_renaming{std::move(at_c<0>(a)), std::move(at_c<1>(a))};
    })];
    add_action = (kw[qi::ascii::no_case["add"]] > qi::eps[label("column_name column_type, ...")] >
                  (column_definition % qi::lit(',')))[build([](std::vector<zdr::query::column_description>& added) {
        ast::parsed_alter_table record;
        record.added_columns = std::move(added);
        return record;
    })];
    drop_action =
        (kw[qi::ascii::no_case["drop"]] > (qi::eps[label("COLUMN")] >> kw[qi::ascii::no_case["column"]]) >
         qi::eps[label("column_name, ...")] > (identifier % qi::lit(',')))[build([](std::vector<std::string>& dropped) {
            ast::parsed_alter_table record;
            record.dropped_columns = std::move(dropped);
            return record;
        })];
    rename_action = (kw[qi::ascii::no_case["rename"]] > (qi::eps[label("COLUMN")] >> kw[qi::ascii::no_case["column"]]) >
                     (renaming % qi::lit(',')))[build([](std::vector<zdr::query::column_renaming>& renamed) {
        ast::parsed_alter_table record;
        record.column_renamings = std::move(renamed);
        return record;
    })];
    ttl_action =
        (kw[qi::ascii::no_case["set"]] > (qi::eps[label("TTL")] >> kw[qi::ascii::no_case["ttl"]]) > -qi::lit('=') >
         qi::eps[label("ttl (with duration unit)")] > duration)[build([](const zdr::time::duration& ttl) {
            ast::parsed_alter_table record;
            record.ttl = duration_to_seconds(ttl).count();
            return record;
        })];
    start =
        ((kw[qi::ascii::no_case["alter"]] >> qi::eps[label("TABLE or USER")] >> kw[qi::ascii::no_case["table"]]) >
         tables >
         (qi::eps[label("ADD, DROP, RENAME or SET")] >>
          (add_action | drop_action | rename_action | ttl_action)))[leading_into<&ast::parsed_alter_table::tables>{}];
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_alter_table_grammar, alter_table_rule)

} // namespace zdr::query::grammar
