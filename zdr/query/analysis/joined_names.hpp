// Names after an ASOF JOIN. The joined rows are one table: every name of a
// clause (select list, GROUP BY, ORDER BY, HAVING, PREWHERE, WHERE) binds
// to one of its columns, and the clauses compare and read names through
// that one binding.
//
//   c           the column c of the one table of the join that has it; when
//               several tables have c, their merged column (each table's
//               rows of c as of each joined row)
//   t.c         (t a table's name or its alias) the column c of t; when no
//               other table of the join has c it is the column `c` names,
//               and is written as `c`, so that `jr.k` and `k` are one name
//               in every clause
//   t.$...      special columns keep their qualifier: `jr.$timestamp` is the
//               time of jr's row each joined row takes, not the joined row's
//   otherwise   the qualifier is the table's name (an alias is replaced), the
//               rest kept as written: a table that lacks the column is
//               refused by the select list's and the clauses' checks, with
//               their messages, as is a qualifier of no table (kept as
//               written)
//
// Without a join every reference is kept as written.
#pragma once

#include <string>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

// The table of the join that `qualifier` names (its name or its alias);
// null when none does.
[[nodiscard]] const statement_table* joined_table_named(const analysis_context& context, const std::string& qualifier);

// How many tables of the join declare a column `name`.
[[nodiscard]] std::size_t joined_tables_with_column(const analysis_context& context, const std::string& name);

// `reference` written as the joined rows' name of its column (the rules
// above); true when it changed.
bool bind_joined_reference(identifier& reference, const analysis_context& context);

// Every reference of the tree bound so; the tree is replaced by a rewritten
// deep copy when some reference changes (its nodes may be shared).
void bind_joined_references(expression& value, const analysis_context& context);
void bind_joined_references(conditional_expression& condition, const analysis_context& context);

} // namespace zdr::query
