// The states of one aggregation (one kernel code over one value column) for
// every group of a GROUP BY, updated over whole runs of rows.
//
//   auto states = make_grouped_states(code, value_kind::double_value);
//   states->update(group_of_row, timestamps, values);   // any number of runs
//   partial_result g0 = states->take(0);                 // one per group
//
// update(groups, timestamps, values) folds row i into the state of group
// groups[i], in row order, exactly as the ungrouped fold of the same kernel
// (executor/column_fold.hpp) folds the rows of that group alone: null rows
// are skipped, a group that saw no other row keeps the empty state, kernel
// code 0 gives the invalid state once a row arrives. Code 14 is the bare
// column of a grouped query: each group gives its last row in row order as a
// data point of count 0, a null row like any other (a group's rows stand for
// it). The store grows to the largest group index
// met; groups never met are empty. The kernel and its loop are chosen once,
// when the store is made: nothing in the row loop dispatches on the kind or
// the value type, and nothing is allocated per row by the counting, summing,
// selecting and moment kernels (the collections grow geometrically).
//
// Value kinds: int64 and double columns run the typed kernels of kernels/;
// timestamps and byte strings (blob and string columns) run kernels of the
// same shape over their own values: first, last, count, distinct values,
// adjacent counts, value arrays and the bare column for both, min, max,
// abs_min and abs_max for timestamps (abs: the distance from the epoch); any
// other code gives the invalid state once a row arrives. Byte strings are
// held by their shared handles while rows are folded; the state a group
// gives out owns a copy of the bytes (states outlive the columns).
//
// Calling the update of another value kind than the store's throws
// std::bad_variant_access. Spans shorter than `groups` are an error of the
// caller (an internal error, nothing folded).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::aggregation {

enum class value_kind : std::uint8_t { int64, double_value, timestamp, bytes };

// The index of a group: rows of a run name their group by it.
using group_index = std::uint32_t;

using byte_handle = std::shared_ptr<const zdr::buffer>;

class grouped_states {
public:
    virtual ~grouped_states() = default;

    [[nodiscard]] virtual std::size_t size() const noexcept = 0;
    // At least `groups` states (new ones empty); never shrinks.
    virtual void reserve_groups(std::size_t groups) = 0;

    virtual void update(std::span<const group_index> groups, std::span<const zdr::timespec> timestamps,
                        std::span<const std::int64_t> values);
    virtual void update(std::span<const group_index> groups, std::span<const zdr::timespec> timestamps,
                        std::span<const double> values);
    virtual void update(std::span<const group_index> groups, std::span<const zdr::timespec> timestamps,
                        std::span<const zdr::timespec> values);
    virtual void update(std::span<const group_index> groups, std::span<const zdr::timespec> timestamps,
                        std::span<const byte_handle> values);

    // The partial result of group g (empty for a group beyond size()): a
    // copy, or moved out (the group is left empty).
    [[nodiscard]] virtual partial_result state(std::size_t g) const = 0;
    [[nodiscard]] virtual partial_result take(std::size_t g) = 0;

    // The finished values of kind `kind` (a zdr::aggregation_type code) for
    // groups [0, out.size()), written straight into `out` as finalize would
    // write them (nulls as the storage's null), for the stores that can:
    // counts (count kind, into int64), sums and arithmetic means, min and
    // max of int64 and double values. False, nothing written, otherwise.
    [[nodiscard]] virtual bool finish_into(std::uint8_t kind, std::span<std::int64_t> out) const;
    [[nodiscard]] virtual bool finish_into(std::uint8_t kind, std::span<double> out) const;

    // Every later update names groups below `groups` only (the caller's
    // grouping counted them): room for them is made now, and the updates do
    // not search their runs for the highest group. 0 goes back to searching.
    void assume_groups_below(std::size_t groups)
    {
        if (groups != 0) reserve_groups(groups);
        groups_below_ = groups;
    }

    [[nodiscard]] std::size_t kernel_code() const noexcept { return code_; }
    [[nodiscard]] aggregation::value_kind value_kind() const noexcept { return kind_; }

protected:
    grouped_states(std::size_t code, aggregation::value_kind kind) noexcept : code_{code}, kind_{kind} {}

    // What every update does first: refuses a run with fewer timestamps or
    // values than rows (an internal error) and makes room for its
    // highest group.
    void prepare_run(std::span<const group_index> groups, std::size_t timestamps, std::size_t values);

private:
    std::size_t code_;
    aggregation::value_kind kind_;
    std::size_t groups_below_ = 0;
};

// The store of kernel `code` (0 to 24; any other code folds like code 0)
// over values of `kind`. `blob`: byte strings of a blob column, whose chosen
// rows give blob data points (alternative 3) instead of string ones (7).
// `listed_nulls`: the array_accum store (code 4) lists a null row too, at
// its place among the group's rows, as a GROUP BY list holds every row;
// without it (windows, whole columns) and for every other code a null row
// is skipped.
[[nodiscard]] std::unique_ptr<grouped_states> make_grouped_states(std::size_t code, value_kind kind, bool blob = false,
                                                                  bool listed_nulls = false);

} // namespace zdr::aggregation
