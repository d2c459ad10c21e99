// Expansion of a SELECT's select list, before any other check reads it.
//
// The statement's list is rebuilt into the context's `select_list`:
//   1. with a plain `*` in the list, `$timestamp` (unless a table is a
//      general table) and `$table` come first, each unless the statement
//      selects it itself;
//   2. then the entries without a star form, in order, each preceded by the
//      columns its sub-selects use as range bounds (hidden entries, added
//      once);
//   3. then, per star entry, per table (name order), per column (declared
//      order), one entry with the star replaced by the column. A candidate
//      whose star form did not match (t.* over another table, *.c over a
//      table without c, *.*) is dropped, and so is one equal (expression
//      and alias) to an entry already in the list or, without a join, to
//      an expansion of the same column name from another table.
// Without a join an expanded column stays unqualified (the column is read
// from every table that has it); with one it names its table, also as the
// operand of an aggregation, so that `max(*)` gives `max(t1.a)` reading
// t1's a, as its text says, not the joined rows' merged a.
//
// Only the tables of the FROM and JOIN parts expand: a table that only a
// sub-select reads is read by that sub-select, not by the statement.
//
// The step never fails.
#pragma once

#include <list>
#include <string>
#include <string_view>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/expression/client_function.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t expand_select_list(const std::list<client_function>& statement_list, bool has_join,
                                             analysis_context& context);

// An entry of the column alone: no alias, its printed form as text.
[[nodiscard]] client_function make_column_entry(identifier column);

// Replaces the first occurrence of `pattern` in `text`, if any.
void replace_first(std::string& text, std::string_view pattern, std::string_view replacement);

// The column is "*", "t.*" or "*.c".
[[nodiscard]] bool is_star_column(const identifier& column) noexcept;

} // namespace zdr::query
