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
    error_context* const c = &shared_context;
    keyword_rules[alter] = {make_alter_table_grammar(c), make_alter_user_grammar(c)};
    keyword_rules[analyze] = {make_analyze_grammar(c)};
    keyword_rules[attach] = {make_attach_tags_grammar(c)};
    keyword_rules[copy] = {make_copy_grammar(c)};
    keyword_rules[create] = {make_create_aggregated_table_grammar(c), make_create_table_grammar(c),
                             make_create_user_grammar(c)};
    keyword_rules[delete_] = {make_delete_grammar(c)};
    keyword_rules[detach] = {make_detach_tags_grammar(c)};
    keyword_rules[drop] = {make_drop_table_grammar(c), make_drop_user_grammar(c), make_drop_user_properties_grammar(c)};
    keyword_rules[get] = {make_get_tags_grammar(c)};
    keyword_rules[grant] = {make_grant_grammar(c)};
    keyword_rules[import] = {make_import_grammar(c)};
    keyword_rules[insert] = {make_insert_grammar(c)};
    keyword_rules[nuke] = {make_nuke_grammar(c)};
    keyword_rules[orderbook] = {make_orderbook_grammar(c)};
    keyword_rules[put] = {make_put_grammar(c)};
    keyword_rules[reload] = {make_reload_user_config_grammar(c)};
    keyword_rules[repair] = {make_repair_table_grammar(c)};
    keyword_rules[revoke] = {make_revoke_grammar(c)};
    keyword_rules[select] = {make_select_grammar(c)};
    keyword_rules[set] = {make_set_user_properties_grammar(c)};
    keyword_rules[show] = {make_show_disk_usage_grammar(c), make_show_grants_grammar(c),
                           make_show_table_grammar(c),      make_show_tables_grammar(c),
                           make_show_user_grammar(c),       make_show_user_properties_grammar(c),
                           make_show_users_grammar(c)};
    keyword_rules[slippage] = {make_slippage_grammar(c)};
    keyword_rules[trim] = {make_trim_table_grammar(c)};
    keyword_rules[update] = {make_update_grammar(c)};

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

bool query_grammar::run_keyword_rule(const keyword_rule& rule, iterator& first, iterator last,
                                     ast::parsed_statement& out) const
{
    for (const statement_grammar& alternative : rule)
        if (alternative.run(first, last, out)) return true;
    return false;
}

bool phrase_parse_statement(iterator& first, iterator last, const query_grammar& grammar,
                            ast::parsed_statement& statement)
{
    return qi::phrase_parse(first, last, grammar, qi::ascii::space, statement);
}

} // namespace zdr::query::grammar
