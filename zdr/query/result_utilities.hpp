// Fixed names the query engine compares column references and result names
// against, and small routines used around result tables.
//
// Column references (unqualified, no JSON path): "$table" (the table name),
// "$timestamp", "$node", "$rowid", "$api_version", "$server_version".
// Names: "$as_tables" (AS_TABLES reads), "$multitables" (results over
// several tables), "$none" (no value).
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zdr/client/tables/reserved_columns.hpp" // timestamp_column_name
#include "zdr/query_results/column/identifier.hpp"
#include "zdr/time/timespec.hpp"
#include "zdr/zdr_api.h"

namespace zdr::query {

struct expression;

inline constexpr std::string_view table_column_name = "$table";
inline constexpr std::string_view node_column_name = "$node";
inline constexpr std::string_view rowid_column_name = "$rowid";
inline constexpr std::string_view api_version_column_name = "$api_version";
inline constexpr std::string_view server_version_column_name = "$server_version";
inline constexpr std::string_view as_tables_name = "$as_tables";
inline constexpr std::string_view multitables_name = "$multitables";
inline constexpr std::string_view none_name = "$none";

// The special column references, made once per process.
[[nodiscard]] const identifier& table_column_reference();
[[nodiscard]] const identifier& timestamp_column_reference();
[[nodiscard]] const identifier& node_column_reference();
[[nodiscard]] const identifier& rowid_column_reference();
[[nodiscard]] const identifier& api_version_column_reference();
[[nodiscard]] const identifier& server_version_column_reference();

// A time range given as a range, or as a list of points.
using range_or_points = std::variant<zdr_time_range_t, std::vector<zdr::timespec>>;

// A range as it is; a list from its first element to its last element plus
// one nanosecond, taken in stored order; the all-zero range for an empty
// list. A valueless variant throws std::bad_variant_access.
[[nodiscard]] zdr_time_range_t time_range_of(const range_or_points& v);

// The expression printed as query text, to name a result column after it.
[[nodiscard]] std::string expression_text(const expression& e);

} // namespace zdr::query
