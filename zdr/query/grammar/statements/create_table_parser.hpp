// The grammar "create table": one CREATE TABLE statement.
//
//   statement := KW CREATE label "TABLE, AGGREGATED TABLE or USER" KW TABLE
//                > label "[IF NOT EXISTS] table_name" > [if_not_exists] > identifier
//                > label "($timestamp, column_name, ...) or SELECT" > body
//   if_not_exists := KW IF > label "NOT" > KW NOT > label "EXISTS" > KW EXISTS
//                    > label "table_name"
//   body := [column list] shard_size tags ttl [AS select]      (this order)
//   column list := "(" > column_definition (label "',' or ')'") % "," > ")"
//   shard_size := label "SHARD_SIZE" [KW SHARD_SIZE > ["="] > label "shard_size"
//                 > (duration | KW INFINITE)]           (default one day)
//   tags := label "WITH" [KW WITH > label "TAGS" > KW TAGS > label "'='" > "="
//           > label "'['" > "[" > tag list > "]"]
//   tag list := label "quoted_tag_name or ']'"
//               [quoted string (label "',' or ']'" "," > label "quoted_tag_name"
//                > quoted string)*]
//   ttl := label "TTL" [KW TTL > ["="] > label "ttl" > duration]   (default 0 s)
//   AS := the letters AS in any case, no word boundary, > SELECT
//
// KW is a whole word in any ASCII case. Until CREATE and TABLE have matched
// the grammar fails quietly (CREATE USER is tried next); after them every
// mismatch is a syntax error naming the label stored last. Exactly one of
// the column list and AS SELECT must be written: the body is refused
// otherwise, a syntax error at the first non-blank byte after the table
// name (CREATE TABLE t reports "TTL", the label of the last clause tried).
// SHARD_SIZE is kept in milliseconds (INFINITE: the largest value), TTL in
// whole seconds. Nothing of a parse is kept in the grammar object: it may
// serve parses on several threads at once.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/lexical/with_tags_rule.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/select/select_rule.hpp"
#include "zdr/query/grammar/statements/column_definition_parser.hpp"
#include "zdr/query/grammar/time/duration_parsers.hpp"

namespace zdr::query::grammar {

class create_table_parser : public labelled_grammar<ast::parsed_create_table> {
public:
    explicit create_table_parser(error_context* context);

    identifier_rule identifier;
    column_definition_parser column_definition;
    rule<std::vector<column_description>()> column_definitions;
    datetime_duration_parser shard_size_duration;
    rule<std::chrono::milliseconds()> shard_size_value;
    with_tags_rule tags_clause;
    datetime_duration_parser ttl_duration;
    rule<std::chrono::seconds()> ttl_value;
    select_rule select_grammar;

    // The parts of the statement, each a rule of its own.
    rule<bool()> if_not_exists;
    rule<std::vector<column_description>()> column_list;
    rule<std::chrono::milliseconds()> shard_size_duration_value;
    rule<std::chrono::milliseconds()> shard_size_infinite;
    rule<std::chrono::milliseconds()> shard_size_clause;
    rule<std::chrono::seconds()> ttl_clause;
    rule<ast::parsed_select()> as_select;
    rule<ast::parsed_create_table()> body;
};

} // namespace zdr::query::grammar
