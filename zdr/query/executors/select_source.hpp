// INSERT ... SELECT and CREATE TABLE ... AS SELECT over the SELECT's output.
//
// The SELECT runs through its own stages into the statement's output
// groups; the result is then assembled as a SELECT's would be (ORDER BY,
// OFFSET and LIMIT applied, hidden columns dropped), so the rows written are
// exactly the rows the SELECT alone returns.
//
// INSERT: every result column but `$table` is written into the target
// column of its name (its alias when it has one); `$timestamp` gives the
// rows' times (a general table, which keeps none, ignores it). A cell is converted by the target column's type (an integer
// into a double column, NULL into any); a column the table lacks is
// 0xb1000039 and a value of another kind 0xb1000022, both before anything
// is sent; an array value is 0xf3000011. One transactional push writes all
// rows or none.
//
// CREATE TABLE ... AS SELECT, when its SELECT runs (a column's type shows in
// its rows alone; otherwise the types are described before any row is read,
// select_output_description.hpp): the result's columns become the definitions
// (double, blob, int64, timestamp; a count as int64; a string as STRING,
// never SYMBOL); `$table` is left out; an untyped column (only NULLs) or an
// array column fails with 0xf3000011, "Unsupported data type in CREATE
// TABLE"; no column at all with 0xc2000042, "Cannot create table from empty
// SELECT result". The table is created empty.
#pragma once

#include <string>

#include "zdr/query/query_context.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t execute_insert_select(query_context& context, const std::string& table);
[[nodiscard]] zdr_error_t derive_columns_from_select(query_context& context);

} // namespace zdr::query
