// Expressions back to query text, for messages and result column names.
//
// A pure function of the tree. The text is not meant to parse back: strings
// are not escaped, the null test prints in prefix form, sets print in braces.
// Every infix operator carries its own parentheses: ((a+b)>c), (a and b).
#pragma once

#include <string>
#include <string_view>

#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/expression/expression.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

// A column type code as messages print it in upper case ("DOUBLE" ...
// "SYMBOL", "UNKNOWN", "UNINITIALIZED"); another code as its number.
[[nodiscard]] std::string column_type_upper_name(int type);

[[nodiscard]] std::string expression_to_string(const expression& value);
[[nodiscard]] std::string conditional_expression_to_string(const conditional_expression& value);

// The pieces statement analysis uses for parts of a select list it has taken
// apart; each gives exactly the text of the corresponding node.
[[nodiscard]] std::string aggregation_call_to_string(aggregation_code aggregation, std::string_view operand);
[[nodiscard]] std::string transformation_call_to_string(const transformation_op& op, std::string_view operand);
[[nodiscard]] std::string window_call_to_string(const window_op& op, std::string_view operand);
[[nodiscard]] std::string cast_to_string(cast_kind kind, std::string_view operand);
[[nodiscard]] std::string timestamp_of_to_string(std::string_view operand);
[[nodiscard]] std::string at_time_zone_to_string(std::string_view zone, std::string_view operand);
[[nodiscard]] std::string time_weighted_average_to_string(std::string_view first, std::string_view second);

// 2024-01-02T03:04:05.000000006Z (UTC, floor of negative seconds).
[[nodiscard]] std::string timestamp_to_string(const zdr::timespec& value);
// The same without the trailing Z.
[[nodiscard]] std::string timespec_to_string(const zdr::timespec& value);

// +0years, +0months, -1days, +0hours, +0minutes, +0seconds.0
[[nodiscard]] std::string duration_to_string(const zdr::time::duration& value);

// $unbounded, $timestamp, $timestamp <duration>, a timestamp, a duration.
[[nodiscard]] std::string window_bound_to_string(const window_bound& bound);

// The window's name, PARTITION BY a,b and RANGE(begin,end), those present,
// joined by one blank (empty for OVER()).
[[nodiscard]] std::string window_clause_text(const over_clause& over);

// max(t.price), or the column text for aggregation_none.
[[nodiscard]] std::string sub_select_column_to_string(const aggregated_column_key& column);
[[nodiscard]] std::string sub_select_to_string(const sub_select& value);

} // namespace zdr::query
