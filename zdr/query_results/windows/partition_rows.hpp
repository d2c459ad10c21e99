// The rows of a column split by PARTITION BY keys, for the window functions
// that restart in every partition (LEAD, LAG, ROW_NUMBER, the window kernels).
//
// The partitions are the groups of the GROUP BY grouping step
// (grouping/group_by.hpp, keys only, no time bucket): values compare as the
// engine's equality does and the nulls of a key column form one partition.
// Within a partition the rows keep their order in the column (a stable
// counting sort of the row-to-group index), so a column read in time order
// is walked in time order, equal timestamps in the order the rows came.
//
//   row_partitions p = partition_rows(keys, column.rows());
//   for (std::size_t g = 0; g < p.size(); ++g)
//       for (std::uint64_t i = p.begin(g); i < p.end(g); ++i) visit(p.rows[i]);
//
// Cost: one pass to group, two over the group index; no sort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query::windows {

struct row_partitions {
    // Row numbers, partition after partition, each partition in row order.
    std::vector<std::uint64_t> rows;
    // The end (exclusive) in `rows` of each partition, ascending; the last is
    // the row count.
    std::vector<std::uint64_t> ends;

    [[nodiscard]] std::size_t size() const noexcept { return ends.size(); }
    [[nodiscard]] std::uint64_t begin(std::size_t g) const noexcept { return g == 0 ? 0 : ends[g - 1]; }
    [[nodiscard]] std::uint64_t end(std::size_t g) const noexcept { return ends[g]; }
};

// Partitions `row_count` rows by the key columns (row i of each key column
// belongs to row i). No key column: one partition of every row (none for no
// rows). Throws zdr::api_exception: zdr_e_incompatible_type for an array key
// column, zdr_e_invalid_argument for a key column with fewer rows than
// `row_count`, zdr_e_overflow past the grouping's row limit.
[[nodiscard]] row_partitions partition_rows(std::span<const timestamped_column* const> keys, std::size_t row_count);

} // namespace zdr::query::windows
