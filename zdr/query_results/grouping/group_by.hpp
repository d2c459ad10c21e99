// GROUP BY over result columns: the grouping of rows, the grouped
// aggregation of value columns and the extraction of groups into result
// columns.
//
//   // 1. Which group each row belongs to (time bucket and key values).
//   row_groups groups = group_rows({interval, origin}, rows_times, {&symbol});
//   // 2. One store per (aggregation kind, value column), updated over runs
//   //    of rows; the kernel is chosen here, once.
//   grouped_column avg{zdr::aggregation_type::arithmetic_mean, price.type};
//   avg.update(groups.rows(), price);   // or update_together for several
//   // 3. One row per group in each output column.
//   auto buckets = bucket_column(groups, groups.buckets());
//   auto symbols = key_column(groups, symbol, groups.buckets());
//   auto means   = result_column(avg, groups.size(), groups.buckets());
//
//   // 4. Optionally listed by key, as the node replies' group maps are:
//   for (auto& c : {buckets, symbols, means})
//       c->permute_rows(group_positions_by_key(groups, {&symbol}));
//
// A group's partial state (for merging with other states, merge_state) is
// states().state(g). Merged node replies become columns through
// group_map_columns.hpp.
//
// Groups are numbered 0, 1, ... in the order of their first row. The caller
// chooses the output rows' timestamps (one per group, in group order): the
// bucket starts for a time grouping, the null timestamp or a group's own row
// time otherwise; bucket_times() gives the usual choice.
//
// Keys. A group is a time bucket (when the width is not zero) and the values
// of the key columns. Values compare as the engine's equality does, with the
// nulls of a column (the smallest int64, any NaN, an empty or missing byte
// string, the null timestamp) forming one group of their own whose key reads
// back as null; doubles compare by value, so -0.0 and 0.0 are one group (the
// first row's spelling names it). Hash and equality are computed from the
// same canonical form, so they agree.
//
// Limits: at most 2^32 - 1 rows per call (a group index is 32 bits). Key
// columns must be scalar (int64, double, timestamp, blob, string, symbol
// codes); an array column is refused with zdr_e_incompatible_type. The key
// columns must have at least as many rows as the timestamps
// (zdr_e_invalid_argument). Key values are not copied: row_groups keeps the
// first row of each group, and key_column reads the key column there, so the
// key columns must stay alive and unchanged until the keys are extracted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "zdr/aggregation/grouped/grouped_states.hpp"
#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query::grouping {

using aggregation::group_index;

// The time bucketing: bucket_start (column/bucket_start.hpp) of each row's
// timestamp on the grid of `width` anchored at `origin` (nanoseconds since
// the epoch). A zero width groups by key values alone; every group's bucket
// is then the null timestamp. A row with the null timestamp falls into the
// bucket of the null timestamp.
struct time_grouping {
    time::duration width{};
    std::int64_t origin = 0;
};

class row_groups {
public:
    row_groups() = default;

    // The group of each row, in row order.
    [[nodiscard]] std::span<const group_index> rows() const noexcept { return rows_; }
    // The number of groups.
    [[nodiscard]] std::size_t size() const noexcept { return first_rows_.size(); }
    // Per group, in group order: its bucket start (the null timestamp without
    // a time grouping) and the first row that belongs to it.
    [[nodiscard]] std::span<const zdr::timespec> buckets() const noexcept { return buckets_; }
    [[nodiscard]] std::span<const std::size_t> first_rows() const noexcept { return first_rows_; }

    friend row_groups group_rows(const time_grouping&, std::span<const zdr::timespec>,
                                 std::span<const timestamped_column* const>);

private:
    // Sized once and written row by row: not zeroed first.
    column_vector<group_index> rows_;
    std::vector<zdr::timespec> buckets_;
    std::vector<std::size_t> first_rows_;
};

// Groups the rows (timestamps[i], key values at row i). Throws
// zdr::api_exception: zdr_e_incompatible_type for an array key column,
// zdr_e_invalid_argument for a key column with fewer rows, zdr_e_overflow
// past 2^32 - 1 rows; bucket_start's refusals of the width pass through.
// The passes over the rows, and the sort of group_positions_by_key, end
// with the time-out past the call's deadline (network/call_deadline.hpp);
// so do update_together, update_in_jobs and result_column below.
[[nodiscard]] row_groups group_rows(const time_grouping& time, std::span<const zdr::timespec> timestamps,
                                    std::span<const timestamped_column* const> keys);

// The output row of each group when groups are listed by key (the order of
// the merged node replies' group maps): by bucket start (the null timestamp
// first), then by each key column in turn: numbers ascending with nulls
// (NaN, the smallest int64) first, texts and blobs as unsigned bytes with
// the null (empty) value first, timestamps ascending with the null one first.
// positions[g] is group g's row, as timestamped_column::permute_rows takes
// it. The key columns are those given to group_rows.
[[nodiscard]] std::vector<std::uint64_t> group_positions_by_key(const row_groups& groups,
                                                                std::span<const timestamped_column* const> keys);

// The states of one aggregation kind over one value column, by group.
class grouped_column {
public:
    // `kind` a zdr::aggregation_type, `column_type` the value column's type
    // code. A kind that names no kernel, or whose kernel does not fold the
    // column's values, gives the invalid state to every group that has a
    // non-null row (the analysis refuses such statements before); over an
    // array column every kind, the bare column included, gives the invalid
    // state to every group with a row, an empty array too.
    grouped_column(zdr::aggregation_type kind, std::int32_t column_type);

    // Rows [0, groups.size()) of `column` (its timestamps and values): row i
    // into group groups[i]. The column must have at least that many rows
    // (zdr_e_invalid_argument) and the store's storage (std::bad_variant_access
    // for another storage, which a column of `column_type` never has).
    void update(std::span<const group_index> groups, const timestamped_column& column);
    // The same for rows [first_row, first_row + groups.size()) of `column`,
    // row first_row + i into group groups[i].
    void update(std::span<const group_index> groups, const timestamped_column& column, std::size_t first_row);

    // Every later update is of rows of `groups` (their groups.rows() or runs
    // of it): room for all its groups is made now, once, instead of each
    // update searching its run for the highest group.
    void size_for(const row_groups& groups) { states_->assume_groups_below(groups.size()); }

    [[nodiscard]] zdr::aggregation_type kind() const noexcept { return kind_; }
    [[nodiscard]] std::int32_t column_type() const noexcept { return column_type_; }
    // The type code of the finished values (aggregation_result_column_type).
    [[nodiscard]] std::int32_t result_type() const noexcept;
    [[nodiscard]] aggregation::grouped_states& states() noexcept { return *states_; }
    [[nodiscard]] const aggregation::grouped_states& states() const noexcept { return *states_; }

private:
    zdr::aggregation_type kind_;
    std::int32_t column_type_;
    std::unique_ptr<aggregation::grouped_states> states_;
};

// Several stores over the same rows: columns[i] folds values[i], rows
// [0, groups.size()) into groups[i], as their own updates would, but block
// by block (a few thousand rows at a time), so that the group of each row
// and a value column read by several stores come from memory once.
// zdr_e_invalid_argument when the two spans differ in length.
void update_together(std::span<grouped_column* const> columns, std::span<const timestamped_column* const> values,
                     std::span<const group_index> groups);

// The same stores as jobs for several threads, each a list of store indexes:
// the stores over one value column that share one pass over the rows (the
// fused pass takes them, aggregation/grouped/fused_fold.hpp) are one job,
// every other store is a job of its own. The stores must be sized for the
// groups (size_for). zdr_e_invalid_argument when the spans differ in length.
[[nodiscard]] std::vector<std::vector<std::size_t>> update_jobs(std::span<grouped_column* const> columns,
                                                                std::span<const timestamped_column* const> values,
                                                                std::span<const group_index> groups);

// update_together over the jobs of update_jobs, run by run_jobs(count, job),
// which calls job(0) .. job(count - 1) in any order on any threads and
// returns when all are done. The states are those of update_together and of
// each store's own update, bit for bit.
using job_runner = std::function<void(std::size_t, const std::function<void(std::size_t)>&)>;
void update_in_jobs(std::span<grouped_column* const> columns, std::span<const timestamped_column* const> values,
                    std::span<const group_index> groups, const job_runner& run_jobs);

// The usual output timestamps: the bucket starts for a time grouping; else
// the null timestamp for every group.
[[nodiscard]] std::vector<zdr::timespec> bucket_times(const row_groups& groups, const time_grouping& time);

// One row per group (times[g], value), each a column of its own:
//   bucket_column  the bucket start (a timestamp column);
//   key_column     the key column's value at the group's first row (its type,
//                  no aggregation);
//   result_column  the finished value of the group's state (the kind's result
//                  type and aggregation kind), the states moved out. A state
//                  that cannot be finished throws zdr::api_exception with its
//                  code (finalize/finalize.hpp); an empty group gives the
//                  kind's value for no rows (count 0, null otherwise). The
//                  kinds without a finished value (histogram, qdigest,
//                  tdigest) give null rows and keep each row's state in the
//                  column's states, which quantiles read. With `order`
//                  (one group per output row), row r is group order[r], at
//                  times[order[r]]; else row g is group g.
// `times` must hold one timestamp per group (zdr_e_invalid_argument).
[[nodiscard]] std::shared_ptr<timestamped_column> bucket_column(const row_groups& groups,
                                                                std::span<const zdr::timespec> times);
[[nodiscard]] std::shared_ptr<timestamped_column> key_column(const row_groups& groups, const timestamped_column& key,
                                                             std::span<const zdr::timespec> times);
[[nodiscard]] std::shared_ptr<timestamped_column> result_column(grouped_column& column, std::size_t groups,
                                                                std::span<const zdr::timespec> times,
                                                                std::span<const std::size_t> order = {});

} // namespace zdr::query::grouping
