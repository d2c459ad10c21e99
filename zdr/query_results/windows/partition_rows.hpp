// The rows of a column split by PARTITION BY keys, for the window functions
// that restart in every partition (LEAD, LAG, ROW_NUMBER, the window kernels).
//
// A partition is a group of rows that share all their PARTITION BY values,
// keyed one column after the other. Per key storage, two values are equal:
//   int64       when equal, neither the null (INT64_MIN)
//   double      when neither is NaN (the null) and their relative difference
//               is at most 2^-52, as "=" has it (kernels/value_rules.hpp,
//               double_almost_equal): -0.0 and 0.0 are equal, +inf and +inf
//   byte buffer (strings, blobs, symbols read as texts) when of one length
//               and the same bytes; an empty buffer equals an empty buffer,
//               so null and empty texts are one partition
//   timestamp   when both parts are equal, neither the null timestamp
// A key equal to nothing (a null int64, a NaN, the null timestamp) is a
// partition of one: a row whose key is null in any column is alone, however
// many rows share that null. This is not GROUP BY's rule, whose nulls of a
// column are one group (grouping/group_by.hpp): the partitions start from
// that grouping (keys only, no time bucket), then each row of a group with a
// null key is given a partition of its own, and groups whose doubles are
// near-equal are joined. Near-equality is not transitive: the distinct
// doubles of a column are taken in ascending order, and a run of them joins
// while each is equal to the run's first (so every two values of one
// partition are equal; 1.0, 1.0 + 2^-52 and 1.0 + 2^-50 make two runs).
//
// Partitions are numbered 0, 1, ... in the order of their first row (each
// number below the row count), and within a partition the rows keep their
// order in the column (a stable counting sort of the row-to-partition
// index), so a column read in time order is walked in time order, equal
// timestamps in the order the rows came.
//
//   row_partitions p = partition_rows(keys, times of the column);
//   const window_partitions view = p.view();
//   run_window(frame, &view, column, out);   // or shift_rows, number_rows
//
//   partition_numbers n = number_partitions(keys, times);   // no permutation
//   number_rows_in_groups(column, n.rows(), n.count());
//
// The layout is window_kernels.hpp's (partitions_of_groups over the
// partition index). Cost: one pass to group; one over the rows to give the
// null rows their partitions when a key has a null; a sort of the distinct
// values of each double key; two passes over the index for the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/query_results/grouping/group_by.hpp"
#include "zdr/query_results/windows/window_kernels.hpp"

namespace zdr::query::windows {

// The partition of each row, in row order, each below count().
class partition_numbers {
public:
    partition_numbers() = default;

    [[nodiscard]] std::span<const std::uint32_t> rows() const noexcept
    {
        return renumbered_.empty() ? groups_.rows() : std::span<const std::uint32_t>(renumbered_);
    }
    [[nodiscard]] std::size_t count() const noexcept { return count_; }

    friend partition_numbers number_partitions(std::span<const timestamped_column* const>,
                                               std::span<const zdr::timespec>);

private:
    grouping::row_groups groups_;
    // Empty where the groups are the partitions (no null key, no doubles
    // joined): rows() is then the grouping's own index, not a copy.
    std::vector<std::uint32_t> renumbered_;
    std::size_t count_ = 0;
};

// The partitions of the rows (times[i], key values at row i) by one or more
// key columns; `times` gives the row count. Throws zdr::api_exception:
// zdr_e_incompatible_type for an array key column, zdr_e_invalid_argument for
// a key column with fewer rows than `times`, zdr_e_overflow past the
// grouping's row limit (2^32 - 1 rows); past the call's deadline the
// time-out (network/call_deadline.hpp).
[[nodiscard]] partition_numbers number_partitions(std::span<const timestamped_column* const> keys,
                                                  std::span<const zdr::timespec> times);

// The partitions of the rows with their layout.
struct row_partitions {
    // Its group_of_row is the partition of each row (empty for one
    // partition of every row, without key columns).
    partition_layout layout;

    // What the window kernels, shift_rows and number_rows take; the
    // partition index lets them walk the rows in order instead of by the
    // permutation.
    [[nodiscard]] window_partitions view() const noexcept { return layout.view(); }
};

// The partitions of number_partitions laid out; no key column: one
// partition of every row (none for no rows). The refusals of
// number_partitions.
[[nodiscard]] row_partitions partition_rows(std::span<const timestamped_column* const> keys,
                                            std::span<const zdr::timespec> times);

} // namespace zdr::query::windows
