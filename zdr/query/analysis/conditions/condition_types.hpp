// Type checks of one table's part of a condition (its projection, every
// column qualified): the operands of one comparison, arithmetic and casts
// included, must fall into one type group (DOUBLE with INT64; TIMESTAMP
// alone; BLOB, STRING and SYMBOL together), arithmetic needs numbers or
// timestamps, AT TIME ZONE and the epoch casts need a timestamp, and every
// column must exist. AND, OR and NOT start a new comparison. A symbol
// column compared with a literal that is no text (a number, a time, NULL)
// is refused: "Cannot compare symbol to {}." (0xc2000042), whatever the
// statement.
//
// An epoch cast hands INT64 on to the rest of its comparison (the rows
// compare epoch counts), so CAST(ts AS EPOCH_MS) > 0 passes and a cast
// compared with a timestamp does not.
//
// In a clause the nodes evaluate table by table (PREWHERE, WHERE), a
// comparison whose right side reads a table its left side does not is
// refused (0xf3000011): the nodes of one table cannot see the other's rows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zdr/query/analysis/conditions/condition_table.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

inline constexpr std::uint8_t no_condition_type = 255;

struct condition_type_checker {
    std::vector<std::string>& messages;
    std::span<const condition_table> tables;
    bool per_table_clause = true;
    std::uint8_t current_type = no_condition_type;
};

// "double", "blob", "int64", "timestamp", "string", "symbol"; "unknown"
// for any other code.
[[nodiscard]] const char* condition_type_name(std::uint8_t type) noexcept;

[[nodiscard]] zdr_error_t check_condition_types(condition_type_checker& checker,
                                                const conditional_expression& condition);

} // namespace zdr::query
