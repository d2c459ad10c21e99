// Several stores that fold the same rows, folded in one pass.
//
//   fused_input<double> inputs[] = {{&count, times, prices}, {&sum, times, prices}, {&max, times, prices}};
//   std::uint8_t folded[3] = {};
//   fold_together(groups, inputs, folded);   // then update those not folded
//
// A sum, a minimum or a maximum waits on the previous row's result; folded
// one store after the other, those waits add up, while in one pass over the
// rows the stores' chains run side by side, and the stores over one column
// read each row once. The stores this pass takes are the count, sum (and
// the means over it), min and max stores of int64 and double values
// (grouped_fast.hpp), over rows whose groups come in runs (time buckets) and
// few enough groups for their records to stay in the cache. Each column is
// read once for its counts, one sum, one minimum and one maximum (again for
// a second sum, minimum or maximum of the same column). Every store folds
// its rows in row order, its additions in the order its own update makes
// them, so its state is the one its own update gives, bit for bit. The
// counts of the stores over a column are the column's rows present, which
// the pass counts once for all of them.
//
// folded[i] is set to 1 for each input folded here; the caller updates the
// others itself. Spans shorter than `groups` are refused as update refuses
// them (an internal error, nothing folded).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "zdr/aggregation/grouped/grouped_states.hpp"

namespace zdr::aggregation {

template <typename T>
struct fused_input {
    grouped_states* store = nullptr;
    std::span<const zdr::timespec> timestamps;
    std::span<const T> values;
};

// The number of inputs folded (0 or at least 2: one store alone is left to
// its own update).
std::size_t fold_together(std::span<const group_index> groups, std::span<const fused_input<double>> inputs,
                          std::span<std::uint8_t> folded);
std::size_t fold_together(std::span<const group_index> groups, std::span<const fused_input<std::int64_t>> inputs,
                          std::span<std::uint8_t> folded);

// Which inputs fold_together would take now (their flags set to 1), without
// folding anything: the count, sum, min and max stores of rows whose groups
// come in runs, with records (as the stores are sized now) that stay in the
// cache. The number taken: 0 or at least 2. A caller spreading stores over
// threads keeps those in one job and gives the others jobs of their own.
std::size_t fold_together_takes(std::span<const group_index> groups, std::span<const fused_input<double>> inputs,
                                std::span<std::uint8_t> taken);
std::size_t fold_together_takes(std::span<const group_index> groups, std::span<const fused_input<std::int64_t>> inputs,
                                std::span<std::uint8_t> taken);

} // namespace zdr::aggregation
