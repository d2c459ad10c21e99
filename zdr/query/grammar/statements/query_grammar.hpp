// The grammar "query": one statement, an optional ";", then the end of the
// text.
//
//   start := label <the list of all statement forms> > statement
//            > label "end of input and ';'" > [";"] > end of text
//
// The statement is dispatched on its first word: the longest of the 24
// first words (alter ... update, any ASCII case, no word boundary) that the
// text begins with selects a keyword rule, an ordered list of statement
// grammars that each read the statement again from its first character.
// The first grammar that matches hands its record over to the parsed
// statement; one that fails quietly lets the next one try at the same place;
// a syntax error inside any of them ends the parse. Statement forms without
// a grammar in this version read their distinguishing words and then end
// the parse with "a supported statement (<FORM> is not supported yet)".
//
// Built once per process (parse_query) and read-only afterwards: the labels
// and the report of each parse go to a record of that parse (see
// error_context.hpp), so parses on several threads never mix.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>

#include <boost/spirit/include/qi_grammar.hpp>
#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/ast/parsed_statement.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/ascii_symbols.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/select/select_rule.hpp"
#include "zdr/query/grammar/statements/alter_table_parser.hpp"
#include "zdr/query/grammar/statements/analyze_parser.hpp"
#include "zdr/query/grammar/statements/copy_parser.hpp"
#include "zdr/query/grammar/statements/create_aggregated_table_parser.hpp"
#include "zdr/query/grammar/statements/create_table_parser.hpp"
#include "zdr/query/grammar/statements/delete_parser.hpp"
#include "zdr/query/grammar/statements/import_parser.hpp"
#include "zdr/query/grammar/statements/insert_parser.hpp"
#include "zdr/query/grammar/statements/nuke_parser.hpp"
#include "zdr/query/grammar/statements/put_parser.hpp"
#include "zdr/query/grammar/statements/table_maintenance_parsers.hpp"
#include "zdr/query/grammar/statements/update_parser.hpp"
#include "zdr/query/grammar/statements/grant_revoke_parser.hpp"
#include "zdr/query/grammar/statements/orderbook_parser.hpp"
#include "zdr/query/grammar/statements/show_statements_parser.hpp"
#include "zdr/query/grammar/statements/slippage_parser.hpp"
#include "zdr/query/grammar/statements/tag_statements_parser.hpp"
#include "zdr/query/grammar/statements/user_account_parser.hpp"
#include "zdr/query/grammar/statements/user_property_parser.hpp"
#include "zdr/query/grammar/statements/user_statements_parser.hpp"
#include "zdr/query/grammar/statements/update_parser.hpp"

namespace zdr::query::grammar {

// The expectation of an empty text or an unknown first word.
inline constexpr std::string_view statement_list_label =
    "ALTER TABLE, ANALYZE, COPY, CREATE TABLE, CREATE AGGREGATED TABLE, DELETE, DROP TABLE, IMPORT, INSERT INTO, "
    "ORDERBOOK, SLIPPAGE, NUKE, PUT, SELECT, UPDATE, SHOW GRANTS ON, SHOW TABLE, SHOW TABLES, SHOW DISK_USAGE, "
    "TRIM TABLE, GRANT or REVOKE, RELOAD USER CONFIG, REPAIR, CREATE USER, DROP USER, ALTER USER, SHOW USER, "
    "SHOW USERS, ATTACH TAGS, DETACH TAGS, GET TAGS, SET USER_PROPERTY, DROP USER_PROPERTY, SHOW USER_PROPERTY";

// The expectation after a complete statement.
inline constexpr std::string_view end_of_input_label = "end of input and ';'";

class query_grammar : public boost::spirit::qi::grammar<iterator, ast::parsed_statement(), space_skipper>,
                      public expect_parser_base {
public:
    query_grammar();
    query_grammar(const query_grammar&) = delete;
    query_grammar& operator=(const query_grammar&) = delete;

    // One statement grammar tried by a keyword rule: on a match it moves the
    // position past the statement and puts the record into `out`; otherwise
    // both are unchanged. Syntax errors leave it as expectation failures.
    struct statement_alternative {
        bool (*run)(const void* parser, iterator& first, iterator last, ast::parsed_statement& out);
        const void* parser;
    };
    using keyword_rule = std::vector<statement_alternative>;

    // Tries the alternatives in order; true on the first match.
    bool run_keyword_rule(const keyword_rule& rule, iterator& first, iterator last, ast::parsed_statement& out) const;

    template <typename Signature>
    using rule = boost::spirit::qi::rule<iterator, Signature, space_skipper>;

    // Parses bind their own record to this one (error_context_binding).
    error_context shared_context;

    select_rule select_statement;
    create_table_parser create_table;
    // Table and data statements.
    alter_table_rule alter_table;
    analyze_rule analyze_statement;
    copy_select_parser copy_statement;
    create_aggregated_table_parser create_aggregated_table;
    delete_parser delete_statement;
    drop_table_rule drop_table;
    import_table_parser import_statement;
    insert_table_parser insert_statement;
    nuke_bucket_rule nuke_statement;
    put_parser put_statement;
    repair_table_rule repair_table;
    trim_table_rule trim_table;
    update_rule update_statement;

    // The user, privilege, tag, SHOW and order-book statements.
    show_disk_usage_parser show_disk_usage;
    show_grants_parser show_grants;
    show_table_parser show_table;
    show_tables_parser show_tables;
    show_user_parser show_user;
    show_user_properties_parser show_user_properties;
    show_users_parser show_users;
    attach_tags_parser attach_tags;
    detach_tags_parser detach_tags;
    get_tags_parser get_tags;
    drop_user_parser drop_user;
    drop_user_properties_parser drop_user_properties;
    set_user_properties_parser set_user_properties;
    reload_user_config_parser reload_user_config;
    grant_parser grant_statement;
    revoke_parser revoke_statement;
    create_user_parser create_user;
    alter_user_parser alter_user;
    orderbook_parser orderbook_statement;
    slippage_rule slippage_statement;


    std::array<keyword_rule, 24> keyword_rules;
    ascii_symbols<const keyword_rule*> first_words;
    rule<ast::parsed_statement()> statement;
    rule<ast::parsed_statement()> start;
};

// Runs the grammar's start rule from `first` with the ASCII space skipper,
// then skips trailing white space; `first` is left after what was consumed.
// Syntax errors leave as boost::spirit::qi::expectation_failure<iterator>.
bool phrase_parse_statement(iterator& first, iterator last, const query_grammar& grammar,
                            ast::parsed_statement& statement);

// parse_query over a grammar of the caller's.
[[nodiscard]] boost::system::error_code parse_query_with(const query_grammar& grammar, const char* first,
                                                         const char* last, ast::parsed_statement& statement,
                                                         std::string& message);

} // namespace zdr::query::grammar
