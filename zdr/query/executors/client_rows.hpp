// DELETE and UPDATE under a condition the nodes cannot decide exactly (a
// double compared for equality, `$table`, another table's column): the
// client reads the table's rows of the statement's ranges, tests the
// condition on them as a SELECT would, and names the rows it holds for to
// the nodes by a condition they do decide exactly: the row's time and the
// value of every column (IS NULL for a null), rows OR-ed together. A row
// the condition does not hold for is never named unless it repeats a named
// row in every column and its time, in which case the condition holds for
// it as well.
#pragma once

#include <cstddef>
#include <vector>

#include "zdr/query/analysis/conditions/condition_table.hpp"
#include "zdr/query/query_context.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/time/ranges.hpp"

namespace zdr::query {

// The conditions naming the rows of `entry` within `ranges` that
// `condition` holds for, each naming at most `rows_per_condition` rows;
// none when no row matches. Failures: the read's code, or the evaluation's
// (its text in the statement's messages); a sub-select in the condition is
// refused with 0xf3000011 before anything is read.
[[nodiscard]] zdr_error_t conditions_for_matching_rows(query_context& context, const statement_table& entry,
                                                       const std::vector<zdr::time::time_range>& ranges,
                                                       const conditional_expression& condition,
                                                       std::size_t rows_per_condition,
                                                       std::vector<conditional_expression>& out);

} // namespace zdr::query
