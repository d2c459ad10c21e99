// Makers of composite value nodes: aggregations with or without a window,
// the .$timestamp form of an aggregation, transformations and their arity,
// has_null / has_value / quantile, lookups, rounding, sub-selects; and the
// reading of an expression as a plain or aggregated column.
//
// Each answers a new expression holding new nodes; operands are moved in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

// The row timestamp column: unqualified "$timestamp", no JSON path.
[[nodiscard]] const identifier& timestamp_column();

// A window_op node (tag 16) when `over` holds a window, else an
// aggregation_op node (tag 10).
[[nodiscard]] expression make_aggregation(aggregation_code aggregation, expression operand,
                                          std::optional<over_clause> over = std::nullopt);

// The aggregation that answers the timestamp of the row `kind` selects
// (first, last, min, max, abs_min, abs_max); none for the other kinds.
[[nodiscard]] std::optional<zdr::aggregation_type> timestamp_form_of(zdr::aggregation_type kind) noexcept;

// first/last/min/max/abs_min/abs_max (no window) over x, rewritten as the
// .$timestamp kind over the same operand; nothing for any other expression.
[[nodiscard]] std::optional<expression> timestamp_of_aggregation(const expression& value);

[[nodiscard]] expression make_transformation(transformation_kind kind, expression operand,
                                             std::vector<transformation_argument> arguments);

// Empty when the number of further arguments suits the kind, else the
// accepted total count of arguments ("two arguments", "one or two arguments").
[[nodiscard]] std::string transformation_arity_message(const transformation_op& op);
// The same for a transformation expression; empty for any other expression.
[[nodiscard]] std::string check_transformation_arity(const expression& value);

// has_null(x): count($timestamp) on the left, count(x) on the right.
[[nodiscard]] expression make_has_null(expression operand, std::uint8_t negated);
// has_value(x): over count(x).
[[nodiscard]] expression make_has_value(expression operand, std::uint8_t negated);

struct quantile_result {
    expression value;       // quantile over the method's aggregation of the operand
    bool fraction_in_range; // 0 <= fraction <= 1; the node is made either way
};

[[nodiscard]] quantile_result make_quantile(expression operand, double fraction, aggregation_code method);

// lookup over x, or over ('prefix' || x) when the prefix is not empty.
[[nodiscard]] expression make_lookup(std::string prefix, std::uint8_t type, expression operand);

[[nodiscard]] expression make_rounding(expression operand, std::int32_t digits, rounding_mode mode);

// The selected column is taken from a column (aggregation none) or an
// aggregation over a column; any other expression gives none and an empty
// column. The table name is the source reference's column name.
[[nodiscard]] expression make_sub_select(const expression& selected, const identifier& source_table,
                                         sub_select::range_begin_type range_begin,
                                         sub_select::range_end_type range_end);

// A column (aggregation none), or an aggregation (no window) over a column.
[[nodiscard]] std::optional<aggregated_column_key> as_aggregated_column(const expression& value);

// True when the expression reads only literals and the columns $api_version
// and $server_version (unqualified, no path), possibly aggregated; a
// sub-select counts as constant. Decides whether SELECT may omit FROM.
[[nodiscard]] bool refers_only_to_constant_columns(const expression& value);

} // namespace zdr::query
