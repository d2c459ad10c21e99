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

bool run_unsupported(const void* parser, iterator& first, iterator last, ast::parsed_statement&)
{
    return static_cast<const unsupported_statement*>(parser)->run(first, last);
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
      analyze_statement(&shared_context),
      delete_statement(&shared_context),
      drop_table(&shared_context),
      nuke_statement(&shared_context),
      put_statement(&shared_context),
      repair_table(&shared_context),
      trim_table(&shared_context),
      update_statement(&shared_context)
{
    const auto stub = [this](std::vector<std::string> words, std::string_view family, std::string_view form) {
        unsupported.emplace_back(this, std::move(words), family, form);
        return statement_alternative{&run_unsupported, &unsupported.back()};
    };
    // A first word that starts one form only: the word alone selects it.
    const auto alone = [&stub](const char* word, std::string_view form) {
        return keyword_rule{stub({word}, {}, form)};
    };

    constexpr std::string_view alter_family = "TABLE or USER";
    constexpr std::string_view create_family = "TABLE, AGGREGATED TABLE or USER";
    constexpr std::string_view drop_family = "TABLE, USER or USER_PROPERTY";
    constexpr std::string_view show_family = "DISK_USAGE ON, GRANTS ON, TABLE or TABLES, USER, USERS or USER_PROPERTY";

    keyword_rules[alter] = {stub({"ALTER", "TABLE"}, alter_family, "ALTER TABLE"),
                            stub({"ALTER", "USER"}, alter_family, "ALTER USER")};
    keyword_rules[analyze] = {{&run_statement_rule<ast::parsed_analyze>, &analyze_statement.statement}};
    keyword_rules[attach] = alone("ATTACH", "ATTACH TAGS");
    keyword_rules[copy] = alone("COPY", "COPY");
    keyword_rules[create] = {stub({"CREATE", "AGGREGATED", "TABLE"}, create_family, "CREATE AGGREGATED TABLE"),
                             {&run_statement_rule<ast::parsed_create_table>, &create_table.statement},
                             stub({"CREATE", "USER"}, create_family, "CREATE USER")};
    keyword_rules[delete_] = {{&run_statement_rule<ast::parsed_delete>, &delete_statement.statement}};
    keyword_rules[detach] = alone("DETACH", "DETACH TAGS");
    keyword_rules[drop] = {{&run_statement_rule<ast::parsed_drop_table>, &drop_table.statement},
                           stub({"DROP", "USER"}, drop_family, "DROP USER"),
                           stub({"DROP", "USER_PROPERTY"}, drop_family, "DROP USER_PROPERTY")};
    keyword_rules[get] = alone("GET", "GET TAGS");
    keyword_rules[grant] = alone("GRANT", "GRANT");
    keyword_rules[import] = alone("IMPORT", "IMPORT");
    keyword_rules[insert] = alone("INSERT", "INSERT");
    keyword_rules[nuke] = {{&run_statement_rule<ast::parsed_nuke>, &nuke_statement.statement}};
    keyword_rules[orderbook] = alone("ORDERBOOK", "ORDERBOOK");
    keyword_rules[put] = {{&run_statement_rule<ast::parsed_put>, &put_statement.statement}};
    keyword_rules[reload] = alone("RELOAD", "RELOAD USER CONFIG");
    keyword_rules[repair] = {{&run_statement_rule<ast::parsed_repair_table>, &repair_table.statement}};
    keyword_rules[revoke] = alone("REVOKE", "REVOKE");
    keyword_rules[select] = {{&run_statement_rule<ast::parsed_select>, &select_statement.start}};
    keyword_rules[set] = alone("SET", "SET USER_PROPERTY");
    keyword_rules[show] = {stub({"SHOW", "DISK_USAGE"}, show_family, "SHOW DISK_USAGE"),
                           stub({"SHOW", "GRANTS"}, show_family, "SHOW GRANTS"),
                           stub({"SHOW", "TABLE"}, show_family, "SHOW TABLE"),
                           stub({"SHOW", "TABLES"}, show_family, "SHOW TABLES"),
                           stub({"SHOW", "USER"}, show_family, "SHOW USER"),
                           stub({"SHOW", "USER_PROPERTY"}, show_family, "SHOW USER_PROPERTY"),
                           stub({"SHOW", "USERS"}, show_family, "SHOW USERS")};
    keyword_rules[slippage] = alone("SLIPPAGE", "SLIPPAGE");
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
