// Conditions the client evaluates over the columns a SELECT has read: the
// whole WHERE after the nodes were sent a loosened form of it, so that the
// rows kept are exactly those the statement asks for.
#pragma once

#include <functional>

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "zdr/query/execution/aggregated_column_map.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query_results/column/row_bitmap.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// The rows of `table` that satisfy `condition`, over the bare columns the
// map holds for it (every table when `table` is empty). Unqualified
// references are qualified for `table` on a deep clone, so the statement's
// condition is never changed. Binds every column of the table whose type is
// a scalar one (arrays are never bound); a reference bound to nothing reads
// as no value, so a comparison with it holds for no row; `$table` reads the
// table's name. With no bindable
// column the result is a bitmap of no rows. Failures: the evaluator's
// (0xc2000042 for types an operator does not take), 0xe3000002 when the
// bitmap does not cover the table's rows.
// A failure's text goes to `messages` when they are given.
[[nodiscard]] std::expected<row_bitmap, zdr_error_t>
evaluate_condition_on_table(const conditional_expression& condition, const aggregated_column_map& columns,
                            const std::string& table, std::vector<std::string>* messages = nullptr);

// Keeps, for each of `tables`, only the rows of its columns (the map entries
// qualified by its name) that satisfy `condition`. The first failure ends it
// with its code; tables filtered before it stay filtered.
[[nodiscard]] zdr_error_t filter_by_client_condition(const conditional_expression& condition,
                                                     aggregated_column_map& columns,
                                                     std::span<const std::string> tables,
                                                     std::vector<std::string>* messages = nullptr);
// The same with a condition of its own for some tables (by name; the others
// take `condition`).
[[nodiscard]] zdr_error_t
filter_by_client_condition(const conditional_expression& condition,
                           const std::function<const conditional_expression*(const std::string&)>& own_condition,
                           aggregated_column_map& columns, std::span<const std::string> tables,
                           std::vector<std::string>* messages);

} // namespace zdr::query
