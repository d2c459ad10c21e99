#include "zdr/query/grammar/statements/alter_table_parser.hpp"

#include <utility>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"
#include "zdr/query/grammar/time/duration_conversions.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

alter_table_rule::alter_table_rule(error_context* context)
    : alter_table_rule::base_type(statement, "alter table"),
      expect_parser_base{context},
      tables(context),
      column_definition(context)
{
    const auto& kw = keyword_directive();
    const auto text = [this](std::string_view label_text) { return label(this, label_text); };

    renaming = (qi::eps[text("column_name TO new_column_name")] > identifier >
                (qi::eps[text("TO")] >> kw[qi::ascii::no_case["to"]]) > qi::eps[text("new_column_name")] >
                identifier)[build([](auto& a) {
        return zdr::query::column_renaming{std::move(at_c<0>(a)), std::move(at_c<1>(a))};
    })];
    add_action = (kw[qi::ascii::no_case["add"]] > qi::eps[text("column_name column_type, ...")] >
                  (column_definition % qi::lit(',')))[build([](std::vector<zdr::query::column_description>& added) {
        ast::parsed_alter_table record;
        record.added_columns = std::move(added);
        return record;
    })];
    drop_action =
        (kw[qi::ascii::no_case["drop"]] > (qi::eps[text("COLUMN")] >> kw[qi::ascii::no_case["column"]]) >
         qi::eps[text("column_name, ...")] > (identifier % qi::lit(',')))[build([](std::vector<std::string>& dropped) {
            ast::parsed_alter_table record;
            record.dropped_columns = std::move(dropped);
            return record;
        })];
    rename_action = (kw[qi::ascii::no_case["rename"]] > (qi::eps[text("COLUMN")] >> kw[qi::ascii::no_case["column"]]) >
                     (renaming % qi::lit(',')))[build([](std::vector<zdr::query::column_renaming>& renamed) {
        ast::parsed_alter_table record;
        record.column_renamings = std::move(renamed);
        return record;
    })];
    ttl_action =
        (kw[qi::ascii::no_case["set"]] > (qi::eps[text("TTL")] >> kw[qi::ascii::no_case["ttl"]]) > -qi::lit('=') >
         qi::eps[text("ttl (with duration unit)")] > duration)[build([](const zdr::time::duration& ttl) {
            ast::parsed_alter_table record;
            record.ttl = duration_to_seconds(ttl).count();
            return record;
        })];
    statement =
        ((kw[qi::ascii::no_case["alter"]] >> qi::eps[text("TABLE or USER")] >> kw[qi::ascii::no_case["table"]]) >
         tables > (qi::eps[text("ADD, DROP, RENAME or SET")] >>
                   (add_action | drop_action | rename_action | ttl_action)))[build([](auto& a) {
            ast::parsed_alter_table record = std::move(at_c<1>(a));
            record.tables = std::move(at_c<0>(a));
            return record;
        })];
}

ZDR_SPIRIT_RULES_END

statement_grammar make_alter_table_grammar(error_context* context)
{
    return own_statement_grammar(&alter_table_rule::statement, context);
}

} // namespace zdr::query::grammar
