#include "zdr/query/grammar/statements/query_grammar.hpp"

#include <boost/spirit/include/qi.hpp>

#include "zdr/query/grammar/lexical/label_action.hpp"

namespace zdr::query::grammar {

namespace qi = boost::spirit::qi;

namespace {

// The hand-off of a statement rule: parse into a fresh record, move it into
// the parsed statement only when the whole statement matched.
template <typename Record>
bool run_statement_rule(const void* parser, iterator& first, iterator last, ast::parsed_statement& out)
{
    const auto& rule = *static_cast<const qi::rule<iterator, Record(), space_skipper>*>(parser);
    boost::spirit::unused_type context;
    Record record{};
    iterator position = first;
    if (!rule.parse(position, last, context, compiled_skipper{}, record)) return false;
    out = std::move(record);
    first = position;
    return true;
}

// The statement rule: finds the keyword rule of the first word without
// consuming anything and runs it from the statement's first character.
struct statement_dispatch : qi::primitive_parser<statement_dispatch> {
    const query_grammar* grammar;

    explicit statement_dispatch(const query_grammar* g) : grammar{g} {}

    template <typename Context, typename Iterator>
    struct attribute {
        using type = ast::parsed_statement;
    };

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

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

query_grammar::query_grammar()
    : query_grammar::base_type(start, "query"),
      expect_parser_base{&shared_context},
      select_statement(&shared_context),
      create_table(&shared_context),
      alter_table(&shared_context),
      analyze_statement(&shared_context),
      copy_statement(&shared_context),
      create_aggregated_table(&shared_context),
      delete_statement(&shared_context),
      drop_table(&shared_context),
      import_statement(&shared_context),
      insert_statement(&shared_context),
      nuke_statement(&shared_context),
      put_statement(&shared_context),
      repair_table(&shared_context),
      trim_table(&shared_context),
      update_statement(&shared_context),
      show_disk_usage(&shared_context, "show disk_usage on", "disk_usage", true),
      show_grants(&shared_context, "show grants on", "grants", true),
      show_table(&shared_context, "show table", "table", false),
      show_tables(&shared_context),
      show_user(&shared_context, "show user", "show", show_label.data()),
      show_user_properties(&shared_context, "show user properties", "show", show_label.data()),
      show_users(&shared_context),
      attach_tags(&shared_context, "attach tags", "attach", "to", "TO"),
      detach_tags(&shared_context, "detach tags", "detach", "from", "FROM"),
      get_tags(&shared_context),
      drop_user(&shared_context, "drop user", "drop", "TABLE, USER or USER_PROPERTY"),
      drop_user_properties(&shared_context, "drop user properties", "drop", "TABLE, USER or USER_PROPERTY"),
      set_user_properties(&shared_context),
      reload_user_config(&shared_context),
      grant_statement(&shared_context, "grant", "grant", "to", "TO or ','"),
      revoke_statement(&shared_context, "revoke", "revoke", "from", "FROM or ','"),
      create_user(&shared_context),
      alter_user(&shared_context),
      orderbook_statement(&shared_context),
      slippage_statement(&shared_context)
{
    keyword_rules[alter] = {{&run_statement_rule<ast::parsed_alter_table>, &alter_table.statement},
                            {&run_statement_rule<ast::parsed_alter_user>, &alter_user.statement}};
    keyword_rules[analyze] = {{&run_statement_rule<ast::parsed_analyze>, &analyze_statement.statement}};
    keyword_rules[attach] = {{&run_statement_rule<ast::parsed_attach_tags>, &attach_tags.statement}};
    keyword_rules[copy] = {{&run_statement_rule<ast::parsed_copy_select>, &copy_statement.statement}};
    keyword_rules[create] = {
        {&run_statement_rule<ast::parsed_create_aggregated_table>, &create_aggregated_table.statement},
        {&run_statement_rule<ast::parsed_create_table>, &create_table.statement},
        {&run_statement_rule<ast::parsed_create_user>, &create_user.statement}};
    keyword_rules[delete_] = {{&run_statement_rule<ast::parsed_delete>, &delete_statement.statement}};
    keyword_rules[detach] = {{&run_statement_rule<ast::parsed_detach_tags>, &detach_tags.statement}};
    keyword_rules[drop] = {{&run_statement_rule<ast::parsed_drop_table>, &drop_table.statement},
                           {&run_statement_rule<ast::parsed_drop_user>, &drop_user.statement},
                           {&run_statement_rule<ast::parsed_drop_user_properties>, &drop_user_properties.statement}};
    keyword_rules[get] = {{&run_statement_rule<ast::parsed_get_tags>, &get_tags.statement}};
    keyword_rules[grant] = {{&run_statement_rule<ast::parsed_grant>, &grant_statement.statement}};
    keyword_rules[import] = {{&run_statement_rule<ast::parsed_import_table>, &import_statement.statement}};
    keyword_rules[insert] = {{&run_statement_rule<ast::parsed_insert_table>, &insert_statement.statement}};
    keyword_rules[nuke] = {{&run_statement_rule<ast::parsed_nuke>, &nuke_statement.statement}};
    keyword_rules[orderbook] = {{&run_statement_rule<ast::parsed_orderbook>, &orderbook_statement.statement}};
    keyword_rules[put] = {{&run_statement_rule<ast::parsed_put>, &put_statement.statement}};
    keyword_rules[reload] = {{&run_statement_rule<ast::parsed_reload_user_config>, &reload_user_config.statement}};
    keyword_rules[repair] = {{&run_statement_rule<ast::parsed_repair_table>, &repair_table.statement}};
    keyword_rules[revoke] = {{&run_statement_rule<ast::parsed_revoke>, &revoke_statement.statement}};
    keyword_rules[select] = {{&run_statement_rule<ast::parsed_select>, &select_statement.start}};
    keyword_rules[set] = {{&run_statement_rule<ast::parsed_set_user_properties>, &set_user_properties.statement}};
    keyword_rules[show] = {{&run_statement_rule<ast::parsed_show_disk_usage>, &show_disk_usage.statement},
                           {&run_statement_rule<ast::parsed_show_grants>, &show_grants.statement},
                           {&run_statement_rule<ast::parsed_show_table>, &show_table.statement},
                           {&run_statement_rule<ast::parsed_show_tables>, &show_tables.statement},
                           {&run_statement_rule<ast::parsed_show_users>, &show_user.statement},
                           {&run_statement_rule<ast::parsed_show_user_properties>, &show_user_properties.statement},
                           {&run_statement_rule<ast::parsed_show_users>, &show_users.statement}};
    keyword_rules[slippage] = {{&run_statement_rule<ast::parsed_slippage>, &slippage_statement.statement}};
    keyword_rules[trim] = {{&run_statement_rule<ast::parsed_trim>, &trim_table.statement}};
    keyword_rules[update] = {{&run_statement_rule<ast::parsed_update>, &update_statement.statement}};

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

#pragma GCC diagnostic pop

bool query_grammar::run_keyword_rule(const keyword_rule& rule, iterator& first, iterator last,
                                     ast::parsed_statement& out) const
{
    for (const statement_alternative& alternative : rule)
        if (alternative.run(alternative.parser, first, last, out)) return true;
    return false;
}

bool phrase_parse_statement(iterator& first, iterator last, const query_grammar& grammar,
                            ast::parsed_statement& statement)
{
    return qi::phrase_parse(first, last, grammar, qi::ascii::space, statement);
}

} // namespace zdr::query::grammar
