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
// error_context.hpp), so parses on several threads never mix. The statement
// grammars of a first word are built at the first statement that begins
// with it (once, whichever thread gets there first): building all of them
// took 7 ms, most of a first short statement of a process, which needs one.
#pragma once

#include <array>
#include <mutex>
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
#include "zdr/query/grammar/statements/statement_grammars.hpp"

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

    // The statement grammars of one first word, tried in order: made by
    // `makers` at the first use, naming their expectations in `context`.
    struct keyword_rule {
        std::vector<statement_grammar (*)(error_context*)> makers;
        error_context* context = nullptr;
        mutable std::once_flag built;
        mutable std::vector<statement_grammar> grammars;
    };

    // Builds the rule's grammars unless built (one thread builds, the
    // others wait for it); a maker that throws leaves it unbuilt.
    void build_keyword_rule(const keyword_rule& rule) const;
    // Tries the alternatives in order (building them first, at the first
    // use); true on the first match.
    bool run_keyword_rule(const keyword_rule& rule, iterator& first, iterator last, ast::parsed_statement& out) const;

    template <typename Signature>
    using rule = boost::spirit::qi::rule<iterator, Signature, space_skipper>;

    // Parses bind their own record to this one (error_context_binding).
    error_context shared_context;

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
