// The grammar "SELECT": one SELECT statement, its clauses in this fixed
// order, each at most once:
//
//   SELECT select-list                label "'*', column_name or function(column_name), ..."
//   [FROM tables [ASOF JOIN ...]]     joined_from_parser.hpp
//   [IN time ranges]                  time_range_rules.hpp
//   [PREWHERE condition] [WHERE condition]
//   [RESTRICT TO ...] [GROUP BY ...] [INTERPOLATE(...)]
//   [PIVOT ON select-item]            label "ON column_name"
//   [HAVING condition]
//   [WINDOW name AS (...) {"," WINDOW ...}]
//   [ORDER BY ...]
//   [LIMIT unsigned]                  label "max_rows_count"
//   [OFFSET unsigned]                 label "skipped_rows_count"
//
// Keywords are whole words in any ASCII case. Without the word SELECT the
// rule fails quietly, consuming nothing and storing no label. After it, a
// clause whose first word is missing is left at its default (see
// ast/select_statement.hpp); once its first word is there, anything it
// requires and does not find is a syntax error naming the label stored last.
// No clause is retried or read out of order: a clause written twice, out of
// order or misspelt ends the rule before it, and the caller decides (the
// statement level then expects the end of the input). The unsigned integers
// of LIMIT and OFFSET are decimal digits without a sign whose value fits in
// 64 bits; the byte after the last digit is not looked at (LIMIT 10abc
// reads 10).
//
// Whether a SELECT without FROM may run, whether IN may stand beside a
// time-ranges join and whether INTERPOLATE has a GROUP BY are decided after
// the parse (check_parsed_statement.hpp).
//
// Built once by its owner and only read while parsing: parses on several
// threads may share it (labels go to each parse's own error context).
#pragma once

#include <memory>

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"

namespace zdr::query::grammar {

class select_rule : public labelled_grammar<ast::parsed_select> {
public:
    explicit select_rule(error_context* context);
    ~select_rule();

    // The clause grammars, kept out of this header: every statement grammar
    // that embeds a SELECT includes it.
    struct clauses;

    std::unique_ptr<const clauses> parts;
};

} // namespace zdr::query::grammar
