// Window kernels: an aggregation kind applied over a frame of rows that moves
// with each row of a result column, one output row per input row.
//
//   auto out = std::make_shared<timestamped_column>(result_type_code, kind);
//   run_window(range_frame{begin, end}, nullptr, input, *out);          // whole column
//   run_window(rows_frame{9, 0}, &parts, input, *out);                  // per partition
//
// The kernel is the one of the output column's aggregation kind (its kernel
// code, aggregation/state/kernel_code.hpp); `kernel_code` overrides it. The
// output column must be made by the caller with the window's result type
// and its aggregation kind; run_window appends exactly input.size() rows, in
// input order, each at its input row's timestamp, holding the finished value
// of that row's window (null for an empty window, 0 for count). For
// histogram, qdigest and tdigest the row value is null and the state of the
// row's window goes into the column's per-row state map. A partitioned run
// needs an empty output column (an internal error otherwise). Past the
// call's deadline (network/call_deadline.hpp) the run throws the time-out
// (zdr::api_exception) between two partitions.
//
// Frames (which rows of the row's partition a row's window holds):
//   rows_frame{p, f}      rows i - p .. i + f by position (clamped to the
//                         partition); p = unbounded_rows and f = 0 is the
//                         running aggregate. Counts of any size: a frame of
//                         2^62 rows over 1,000 rows costs what 1,000 rows cost.
//   range_frame{b, e}     RANGE(b, e) of an OVER clause: the rows whose
//                         timestamps lie in [begin, end] of window_frame_bounds;
//                         rows with equal timestamps share one window. When
//                         the rows are not in timestamp order the window is the
//                         run from the first row not before begin up to the
//                         first later row after end.
//   trailing_frame{w}     the rows with timestamps in (t - w, t] (a fixed
//                         length, the moving transformations' duration form).
//
// Partitions: `permutation` lists every input row index once, the rows of a
// partition next to each other and, within a partition, in time order (the
// grouping sorts stably); `ends` holds each partition's exclusive end in the
// permutation, ascending, the last one equal to the row count. A window never
// reaches into another partition. Null: one partition of all rows in input
// order. A permutation or ends that break these rules throw an internal
// error before any row is appended. `group_of_row`, when
// given, holds each input row's partition number (as partitions_of_groups
// takes it, each below the row count; the permutation must be its stable
// order): the rows are then
// moved into and out of partition order in input order, a pass that reads
// and writes memory in sequence instead of at random (much faster over
// columns larger than the caches).
//
// Storage kinds: int64 and double columns run every kernel code; timestamp and
// byte-string columns the codes that fold them (first, last, count, distinct
// values, adjacent counts, value arrays, the bare column; min, max, abs_min and
// abs_max of timestamps); anything else gives the invalid state to every row
// whose window holds a row, which the finishing of most kinds refuses: the
// append throws zdr::api_exception and the rows appended so far stay.
//
// Cost: linear in the rows for every frame whose windows move forward (rows
// frames, and range or trailing frames over rows in time order), whatever
// the frame's written size: sums, counts and moments add the entering and
// subtract the leaving rows (compensated double sums), distinct values are
// counted in and out, the selecting kinds keep a monotone queue of
// candidates, the other kinds combine partial states over two stacks (each
// row folded twice; the digests and value maps of those kinds cost their
// size per output row). A window equal to the previous row's is reused.
// Windows that move backward (rows out of time order) move by the rows that
// enter and leave for the sums, counts and distinct values, and are rebuilt
// from their rows for the other kinds. Except for the kinds without a finished value, no state is
// kept per output row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query::windows {

inline constexpr std::uint64_t unbounded_rows = std::numeric_limits<std::uint64_t>::max();

struct rows_frame {
    std::uint64_t preceding = unbounded_rows;
    std::uint64_t following = 0;
};

struct range_frame {
    window_bound begin{};
    window_bound end{};
};

struct trailing_frame {
    zdr::timespec length{};
};

using window_frame = std::variant<rows_frame, range_frame, trailing_frame>;

struct window_partitions {
    std::span<const std::uint64_t> permutation;
    std::span<const std::uint64_t> ends;
    std::span<const std::uint32_t> group_of_row{}; // optional
};

// The partitions of a row-to-group index (the grouping step's, one group
// number below `groups` per row): the rows of group 0, then of group 1, ...,
// each in input order (a stable counting sort); empty groups are left out.
// A group number at or above `groups` throws an internal error.
struct partition_layout {
    std::vector<std::uint64_t> permutation;
    std::vector<std::uint64_t> ends;
    std::vector<std::uint32_t> group_of_row; // a copy of the index

    [[nodiscard]] window_partitions view() const noexcept { return {permutation, ends, group_of_row}; }
};

[[nodiscard]] partition_layout partitions_of_groups(std::span<const std::uint32_t> group_of_row, std::size_t groups);

// The end of every unbounded RANGE: 5000-01-01T00:00:00Z.
inline constexpr zdr::timespec unbounded_range_end{95'617'584'000, 0};

// [begin, end] of the row at `t` under RANGE(bounds.begin, bounds.end):
//   no bound       begin: the null time point (below every row), end: 5000-01-01
//   $timestamp+d   t moved by d (calendar addition)
//   time point     that point
//   duration d     begin: (INT64_MIN s, 0 ns) + d; end: the begin + d
// Additions that leave the 64-bit second range saturate at its ends instead
// of wrapping around. A bound without a value throws std::bad_variant_access.
[[nodiscard]] std::pair<zdr::timespec, zdr::timespec> window_frame_bounds(const range_clause& bounds,
                                                                          const zdr::timespec& t);

void run_window(const window_frame& frame, const window_partitions* partitions, const timestamped_column& input,
                timestamped_column& output, std::optional<std::size_t> kernel_code = std::nullopt);

} // namespace zdr::query::windows
