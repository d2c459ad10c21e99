#include "zdr/query/grammar/statements/query_grammar.hpp"

#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/typed_parser.hpp"

namespace zdr::query::grammar {

namespace {

// The statement rule: finds the keyword rule of the first word without
// consuming anything and runs it from the statement's first character.
struct statement_dispatch : typed_parser<statement_dispatch, ast::parsed_statement> {
    const query_grammar* grammar;

    explicit statement_dispatch(const query_grammar* g) : grammar{g} {}

    template <typename Context, typename Skipper, typename Attribute>
    bool parse(iterator& first, const iterator& last, Context&, const Skipper& skipper, Attribute& attr) const
    {
        iterator word = first;
        qi::skip_over(word, last, skipper);
        const query_grammar::keyword_rule* const* rule = grammar->first_words.prefix_find(word, last);
        if (rule == nullptr) return false;
        iterator position = first;
        if (!grammar->run_keyword_rule(**rule, position, last, attr)) return false;
        first = position;
        return true;
    }

    template <typename Context>
    boost::spirit::info what(Context&) const
    {
        return boost::spirit::info("unnamed-rule");
    }
};

enum first_word : std::size_t {
    alter,
    analyze,
    attach,
    copy,
    create,
    delete_,
    detach,
    drop,
    get,
    grant,
    import,
    insert,
    nuke,
    orderbook,
    put,
    reload,
    repair,
    revoke,
    select,
    set,
    show,
    slippage,
    trim,
    update,
};

} // namespace

ZDR_SPIRIT_RULES_BEGIN

query_grammar::query_grammar() : query_grammar::base_type(start, "query"), expect_parser_base{&shared_context}
{
    keyword_rules[alter].makers = {&make_alter_table_grammar, &make_alter_user_grammar};
    keyword_rules[analyze].makers = {&make_analyze_grammar};
    keyword_rules[attach].makers = {&make_attach_tags_grammar};
    keyword_rules[copy].makers = {&make_copy_grammar};
    keyword_rules[create].makers = {&make_create_aggregated_table_grammar, &make_create_table_grammar,
                                    &make_create_user_grammar};
    keyword_rules[delete_].makers = {&make_delete_grammar};
    keyword_rules[detach].makers = {&make_detach_tags_grammar};
    keyword_rules[drop].makers = {&make_drop_table_grammar, &make_drop_user_grammar,
                                  &make_drop_user_properties_grammar};
    keyword_rules[get].makers = {&make_get_tags_grammar};
    keyword_rules[grant].makers = {&make_grant_grammar};
    keyword_rules[import].makers = {&make_import_grammar};
    keyword_rules[insert].makers = {&make_insert_grammar};
    keyword_rules[nuke].makers = {&make_nuke_grammar};
    keyword_rules[orderbook].makers = {&make_orderbook_grammar};
    keyword_rules[put].makers = {&make_put_grammar};
    keyword_rules[reload].makers = {&make_reload_user_config_grammar};
    keyword_rules[repair].makers = {&make_repair_table_grammar};
    keyword_rules[revoke].makers = {&make_revoke_grammar};
    keyword_rules[select].makers = {&make_select_grammar};
    keyword_rules[set].makers = {&make_set_user_properties_grammar};
    keyword_rules[show].makers = {&make_show_disk_usage_grammar, &make_show_grants_grammar,
                                  &make_show_table_grammar,      &make_show_tables_grammar,
                                  &make_show_user_grammar,       &make_show_user_properties_grammar,
                                  &make_show_users_grammar};
    keyword_rules[slippage].makers = {&make_slippage_grammar};
    keyword_rules[trim].makers = {&make_trim_table_grammar};
    keyword_rules[update].makers = {&make_update_grammar};

    for (keyword_rule& rule : keyword_rules) rule.context = &shared_context;
    first_words.add("alter", &keyword_rules[alter])("analyze", &keyword_rules[analyze])("attach",
                                                                                        &keyword_rules[attach])(
        "copy", &keyword_rules[copy])("create", &keyword_rules[create])("delete", &keyword_rules[delete_])(
        "detach", &keyword_rules[detach])("drop", &keyword_rules[drop])("get", &keyword_rules[get])(
        "grant", &keyword_rules[grant])("import", &keyword_rules[import])("insert", &keyword_rules[insert])(
        "nuke", &keyword_rules[nuke])("orderbook", &keyword_rules[orderbook])("put", &keyword_rules[put])(
        "reload", &keyword_rules[reload])("repair", &keyword_rules[repair])("revoke", &keyword_rules[revoke])(
        "select", &keyword_rules[select])("set", &keyword_rules[set])("show", &keyword_rules[show])(
        "slippage", &keyword_rules[slippage])("trim", &keyword_rules[trim])("update", &keyword_rules[update]);

    statement %= statement_dispatch(this);
    start %= qi::eps[label(this, statement_list_label)] > statement > qi::eps[label(this, end_of_input_label)] >
             -qi::lit(';') > qi::eoi;
}

ZDR_SPIRIT_RULES_END

void query_grammar::build_keyword_rule(const keyword_rule& rule) const
{
    std::call_once(rule.built, [&] {
        std::vector<statement_grammar> grammars;
        grammars.reserve(rule.makers.size());
        for (const auto make : rule.makers) grammars.push_back(make(rule.context));
        rule.grammars = std::move(grammars);
    });
}

bool query_grammar::run_keyword_rule(const keyword_rule& rule, iterator& first, iterator last,
                                     ast::parsed_statement& out) const
{
    build_keyword_rule(rule);
    for (const statement_grammar& alternative : rule.grammars)
        if (alternative.run(first, last, out)) return true;
    return false;
}

bool phrase_parse_statement(iterator& first, iterator last, const query_grammar& grammar,
                            ast::parsed_statement& statement)
{
    return qi::phrase_parse(first, last, grammar, qi::ascii::space, statement);
}

} // namespace zdr::query::grammar
