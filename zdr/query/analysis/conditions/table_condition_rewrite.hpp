// The condition sent to one table's nodes.
//
// rewrite_condition_for_table(table, columns, condition) answers the
// condition the nodes that hold `table` filter its rows on. It is only ever
// looser than `condition` (it keeps every row of the table that `condition`
// could keep), never stricter, so the client still evaluates the whole
// condition on what comes back:
//   - an unqualified column of the table is qualified with it; unqualified
//     special columns ($timestamp, ...) stay as written, the nodes know them;
//   - `$table` (unqualified, or qualified with this table) is the table's
//     name, so comparisons of it fold to TRUE or FALSE per table;
//   - anything that reads a column the table does not have (another
//     table's column, an unknown name) or a sub-select (its values are
//     computed by the client) cannot be decided here: the smallest
//     enclosing part that AND or OR can absorb becomes TRUE. Only AND and OR
//     take a TRUE operand as is; any other node over such a part (a
//     comparison, arithmetic, NOT, a cast) becomes TRUE as a whole, so
//     `a + U.b > 1` and `NOT (U.c = 1)` give TRUE, never a condition that
//     drops rows the whole condition keeps;
//   - a symbol column (the nodes hold its codes, not its texts) stays only
//     where the read turns the texts it meets into codes: = and != with a
//     text, IN with a set of texts, and IS NULL; anywhere else (||, LIKE,
//     an ordering, a comparison with another column) it is undecided;
//   - an IN set whose operand slot has a replacement for this table is
//     replaced by it (a set of this table's codes for a set of strings);
//   - = between two doubles holds for near-equal values (within one relative
//     epsilon) while the nodes compare exactly: a double column against a
//     double literal becomes a range that holds every near-equal value, any
//     other double equality is undecided; != between doubles stays (its
//     exact form keeps more rows than the near one), but not under NOT;
//   - the parts that became constant are folded.
// The input and every node it holds are left as they were; unchanged
// sub-trees are shared with the input.
#pragma once

#include <unordered_map>

#include "zdr/client/requests/named_id.hpp"
#include "zdr/query/analysis/conditions/condition_table.hpp"
#include "zdr/query/expression/conditional_expression.hpp"

namespace zdr::query {

// Per operand slot of a condition tree (by address), what stands for it when
// one table is read.
using condition_replacements = std::unordered_map<const conditional_expression*, conditional_expression>;

// `loosened`, when given, is set to whether the rewrite holds for more rows
// than `condition` may (a part became TRUE, a double equality a range, a
// double != was kept): false means the nodes decide the condition for this
// table exactly as the client would.
[[nodiscard]] conditional_expression rewrite_condition_for_table(const named_id& table, const table_column_map& columns,
                                                                 const conditional_expression& condition,
                                                                 const condition_replacements* replacements = nullptr,
                                                                 bool* loosened = nullptr);

} // namespace zdr::query
