// The grammar "put": one entry of a given kind, name and value.
//
//   put := KW PUT > entry_type > label "identifier" > identifier
//          > label "content" > value literal
//          > label "incompatible type" > the value suits the kind
//
// The kind is one word of the entry-type table in any ASCII case, longest
// first, no word boundary (PUT INT64n 5 names the entry n). The value
// literal is value_literal_rule.hpp's. Kinds and the values they take:
// BLOB and STRING a quoted text, INTEGER (INT, INT64) an integer, DOUBLE a
// real or an integer (stored as the nearest double), TIMESTAMP a time
// point; no value suits TAG, HSET, DEQUE, STREAM or TS, and NULL suits no
// kind. After PUT every mismatch is a syntax error. Built once, read-only
// while parsing.
#pragma once

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/grammar/find/find_parser.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/lexical/symbols_parser.hpp"
#include "zdr/query/grammar/lexical/value_literal_rule.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"

namespace zdr::query::grammar {

// Whether the record's value suits its kind; a DOUBLE's integer becomes a
// double.
[[nodiscard]] bool check_put_compatibility(ast::parsed_put& record) noexcept;

class put_parser : public labelled_grammar<ast::parsed_put> {
public:
    explicit put_parser(error_context* context);

    symbols_parser<zdr::kernel::entry_type> entry_type;
    identifier_rule identifier;
    value_literal_rule value;
    rule<ast::parsed_put()> written; // the statement before its check
};

} // namespace zdr::query::grammar
