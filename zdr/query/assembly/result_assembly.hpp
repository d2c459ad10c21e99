// From an executed statement to its result table.
//
// The statement's output is spread over the analysis context (output column
// names, select list, PIVOT), the statement context (messages, ORDER BY
// keys, OFFSET and LIMIT, statement kind, point count) and the output groups
// of its execution (result_map). assemble_statement_result lays the groups'
// rows side by side by output position, drops hidden columns, orders the
// rows, cuts them by OFFSET and LIMIT and attaches the joined messages:
//
//   groups            each group's rows follow the previous group's (groups in
//                     ascending key order), one cell block per group; a
//                     column a group lacks reads as none in its rows
//   hidden items      removed from the select list, the column names and the
//                     groups; later positions move down
//   null values       smallest int64, NaN, empty text or blob, the null
//                     timestamp and a missing array become none cells; an
//                     infinite double stays a double, an empty array an array
//   ORDER BY          a stable sort of the row pointers; none first when
//                     ascending, different types by type code
//   OFFSET, LIMIT     LIMIT 0 keeps every row; the kept rows are copied into
//                     one new block with their own payload pool
//   SHOW TABLE(S)     the first column is named "$table"
//
// A statement without output columns and without PIVOT gives a message
// result of its joined messages instead.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/result/output_column.hpp"
#include "zdr/query/result/query_result.hpp"
#include "zdr/query/result/result_cells.hpp"
#include "zdr/query/statement_context.hpp"

namespace zdr::query {

// Builds the result into `out` (an empty result). Removes the hidden entries
// of the select list and of the groups. Memory exhaustion throws
// std::bad_alloc; a group whose columns differ in row count throws
// zdr::api_exception (0xe3000002). With `run_jobs` the cells of large
// groups are written on several threads (fill_result_columns).
void assemble_statement_result(query_result& out, analysis_context& analysis, const statement_context& statement,
                               result_map& groups, const cell_job_runner* run_jobs = nullptr);

// The same for rows the executor already wrote as cells, one per visible
// item of the select list in output order (the select list has no hidden
// item): the column names are set, then ordering, OFFSET and LIMIT as above.
void assemble_statement_rows(query_result& out, analysis_context& analysis, const statement_context& statement,
                             query_result&& rows);

// The table build: column names without the hidden ones, then every group's
// rows.
void build_result_table(query_result& out, analysis_context& analysis, result_map& groups,
                        const cell_job_runner* run_jobs = nullptr);

// Appends one group's rows (sorted by output position, hidden records
// already removed) as one block. Past the call's deadline
// (network/call_deadline.hpp) it throws the time-out before the next column
// (or, written as jobs, the next block of rows).
void append_group_rows(query_result& result, const std::vector<output_column>& group,
                       const cell_job_runner* run_jobs = nullptr);

// Keeps rows [offset, offset + limit) of the current order (limit 0: all).
void apply_offset_limit(query_result& result, std::uint64_t offset, std::uint64_t limit);

// Three-way comparison of two cells: negative, 0 or positive.
[[nodiscard]] int compare_cells(const zdr_query_cell_t& a, const zdr_query_cell_t& b) noexcept;

// Stable-sorts the rows by the keys, the first deciding first; a null cell
// sorts before every value. Past the call's deadline the sort throws the
// time-out, the rows left in some order.
void sort_rows(query_result& result, std::span<const order_key> keys);

} // namespace zdr::query
