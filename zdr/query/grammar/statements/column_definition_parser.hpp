// The grammar "column definition": one column of a table definition.
//
//   start := label "column_name" > identifier > column_type
//            > [("(" identifier ")")] > [("(" unsigned 64-bit ")")]
//
// The column name and the type are required (syntax errors naming
// "column_name" and the column-type label); the parenthesised symbol-table
// name and the parenthesised length are each read only when complete and
// otherwise left to the enclosing grammar. The length is read and dropped:
// «name STRING(32)» is a string column, «side SYMBOL(sides)(4)» keeps sides.
// A symbol column without a symbol table gets a random one (see
// make_column_description). White space may stand between any two tokens.
#pragma once

#include "zdr/client/tables/column_description.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/lexical/symbols_parser.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query::grammar {

using zdr::query::make_column_description;

// The column-type keyword table's label.
inline constexpr std::string_view column_type_label =
    "column_type (one of BINARY, BLOB, FLOAT, DOUBLE, BIGINT, INT64, STRING, TIMESTAMP or SYMBOL)";

} // namespace zdr::query::grammar

namespace zdr::query {

class column_definition_parser : public ::zdr::query::grammar::labelled_grammar<column_description> {
public:
    explicit column_definition_parser(::zdr::query::grammar::error_context* context);

    ::zdr::query::grammar::identifier_rule column_name;
    symbols_parser<kernel::column_type> column_type;
    ::zdr::query::grammar::identifier_rule symbol_table_name;
};

} // namespace zdr::query
