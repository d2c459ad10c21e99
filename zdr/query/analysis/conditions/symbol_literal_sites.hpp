// The places in a condition where a text literal meets a symbol column.
//
// A symbol column holds codes of a symbol table, so a literal compared with
// one (`side = 'buy'`, `'buy' = side`, `side IN ('buy', 'sell')`) stands
// for codes of that column's symbol table. The walk records each such
// literal slot with the symbol table's name. A symbol or text side is
// recognised through nested operators (a negation or a concatenation around
// one side); NOT and casts are not entered, and pattern matches are not
// sites.
//
// An unqualified symbol column that several tables have (or none with a
// symbol table) is first qualified per table, the node replaced by the AND
// of its per-table forms, and the walk goes on there. A node whose columns
// are all qualified and still name no single symbol table (a symbol column
// without symbol table) cannot make progress that way: the walk stops with
// 0xb1000022 and a message instead of qualifying again.
//
// A qualified column of a table or column the statement does not have
// fails with 0xb1000039. The condition is rewritten in place (the per-table
// forms above): walk a copy when the original must stay.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "zdr/query/analysis/conditions/condition_table.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

struct symbol_literal_site {
    conditional_expression* literal = nullptr; // an operand slot of the condition
    std::string symbol_table;
};

[[nodiscard]] zdr_error_t collect_symbol_literal_sites(conditional_expression& condition,
                                                       std::span<const condition_table> tables,
                                                       std::vector<symbol_literal_site>& sites,
                                                       std::vector<std::string>& messages);

// The literal of a site must be a string or a set of strings: otherwise
// "Expected symbol literal (string), see '{}'." and 0xc2000018.
[[nodiscard]] zdr_error_t check_symbol_literal(const symbol_literal_site& site, std::vector<std::string>& messages);

} // namespace zdr::query
