// LEAD, LAG and ROW_NUMBER over a result column, whole or per PARTITION BY
// partition (partition_rows.hpp).
//
// The result has the input's row times and row order; row i is computed
// from the rows of its own partition, in their order in the column (the
// offset counts rows, not time).
//
//   shift_rows   LEAD gives row i the value `offset` rows after it in its
//                partition, LAG the one `offset` rows before; a row without
//                such a neighbour gets the default. The result has the value
//                column's type; nulls move like any value.
//   number_rows  1, 2, ... within each partition (an int64 column).
//
// The default column: no rows gives the null of the value's type; one row
// is that value for every row that needs it; as many rows as the value
// column gives row i the default's row i. Its type must fit the value's:
//   int64, count   int64 or double (truncated toward zero; NaN and values
//                  outside the int64 range give the null)
//   double         int64 or double (the int64 null stays null)
//   string, blob   string or blob
//   other types    the same storage
// Refusals throw zdr::api_exception: zdr_e_incompatible_type with "Column
// type and specified LEAD or LAG default value type must be compatible"
// (also for a default without rows), zdr_e_invalid_argument for a default
// with another row count.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/query_results/windows/partition_rows.hpp"

namespace zdr::query::windows {

enum class shift_direction : std::uint8_t { lead, lag };

inline constexpr const char* lead_lag_type_mismatch =
    "Column type and specified LEAD or LAG default value type must be compatible";

// `partitions` null: the whole column is one partition.
[[nodiscard]] std::shared_ptr<timestamped_column> shift_rows(const timestamped_column& values,
                                                             const timestamped_column& fallback, std::uint64_t offset,
                                                             shift_direction direction,
                                                             const window_partitions* partitions);

[[nodiscard]] std::shared_ptr<timestamped_column> number_rows(const timestamped_column& input,
                                                              const window_partitions* partitions);

// number_rows over the partition of each row alone (the grouping step's
// row-to-group index, each below `partitions`), the rows walked once in
// order: the numbers of number_rows over partition_rows' partitions of the
// same rows, without their permutation. zdr_e_invalid_argument when the
// index has another row count or a number at or above `partitions`.
[[nodiscard]] std::shared_ptr<timestamped_column> number_rows_in_groups(const timestamped_column& input,
                                                                        std::span<const std::uint32_t> group_of_row,
                                                                        std::size_t partitions);

} // namespace zdr::query::windows
