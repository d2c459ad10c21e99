// The grammar "create aggregated table": a table whose rows are computed by
// aggregating another's over a window.
//
//   statement := (KW CREATE KW AGGREGATED) > label "TABLE" > KW TABLE
//                > if_not_exists > label "table_name" > identifier
//                > label "(column_name column_type, ...)" > "(" > columns > ")"
//                > sample_size > watermark > tags clause > ttl > window
//                > NC"AS" > NC"SELECT" > aggregated table function list
//   if_not_exists := KW IF > label "NOT" > KW NOT > label "EXISTS" > KW EXISTS | {false}
//   columns     := (column definition label "',' or ')'") % ","
//   sample_size := (label "SAMPLE_SIZE" KW SAMPLE_SIZE) > ["="] > label "sample_size"
//                  > unsigned 64-bit | {1000}
//   watermark   := (label "WATERMARK" KW WATERMARK) > ["="]
//                  > label "watermark (with duration unit)" > duration | {0}
//   ttl         := (label "TTL" KW TTL) > ["="] > label "ttl (with duration unit)"
//                  > duration | {0}
//
// Until CREATE AGGREGATED has matched the grammar fails quietly (CREATE
// TABLE is tried next). The optional clauses only in this order; their
// label steps run also when the clause is absent, so a failure further on
// names the last of them. WATERMARK and TTL are kept as whole seconds (a
// month 2,629,746 s), any sign, saturated beyond the int64 range of
// nanoseconds. AS and SELECT need no word boundary. The window is
// window_rule.hpp's, the functions aggregated_table_function_rule.hpp's.
// Built once, read-only while parsing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/grammar/expression/aggregated_table_function_rule.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/lexical/with_tags_rule.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/select/window_rule.hpp"
#include "zdr/query/grammar/statements/column_definition_parser.hpp"
#include "zdr/query/grammar/time/duration_parsers.hpp"

namespace zdr::query::grammar {

class create_aggregated_table_parser : public labelled_grammar<ast::parsed_create_aggregated_table> {
public:
    explicit create_aggregated_table_parser(error_context* context);

    rule<bool()> if_not_exists;
    identifier_rule identifier;
    column_definition_parser column_definition;
    rule<std::vector<column_description>()> column_list;
    rule<std::uint64_t()> sample_size;
    rule<std::int64_t()> watermark;
    rule<std::int64_t()> ttl;
    datetime_duration_parser duration;
    rule<std::int64_t()> duration_seconds;
    window_rule window;
    aggregated_table_function_list_rule functions;
    with_tags_rule tags;
    rule<ast::parsed_create_aggregated_table()> head;
    rule<ast::parsed_create_aggregated_table()> clauses;
};

} // namespace zdr::query::grammar
