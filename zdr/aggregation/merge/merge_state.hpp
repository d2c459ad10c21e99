// Merging two partial aggregation states of the same group and aggregation,
// under the aggregation's kernel code.
//
// 1. Same alternative, accepted by the code: the code's combine rule.
// 2. Same alternative, a data point not accepted: equal values collapse into
//    a copy of `a`; different values log "different data point values while
//    aggregating" (level error) and give the invalid state.
// 3. Otherwise: an empty `a` yields to an accepted `b`, an empty `b` to an
//    accepted `a`, two empty states stay empty; every other mix gives the
//    invalid state (nothing logged). The invalid state absorbs every later
//    merge.
//
// Accepted alternatives per kernel code:
//   0 {2}  1, 2, 12, 13 {4, 5, 6}  3 {15-18}  4 {31-36}  5 {1}  6, 11 {3-8}
//   7 {21}  8 {10}  9 {27-30}  10 {26}  14 {0}  15, 19, 20, 21 {10, 11}
//   16 {37, 38}  17 {25}  18 {22, 23}  22 {19, 20}  23 {39}  24 {24}
#pragma once

#include <cstddef>
#include <cstdint>

#include "zdr/aggregation/state/kernel_code.hpp"
#include "zdr/aggregation/state/partial_result.hpp"

namespace zdr::aggregation {

// Whether kernel `code` merges alternative `index` with its combine rule.
[[nodiscard]] bool kernel_accepts(std::size_t code, std::size_t index) noexcept;

// The combine rule of kernel `code` for two results holding the same
// accepted alternative. A mismatch of the two alternatives, or a code above
// 24, throws std::bad_variant_access; an alternative the code does not
// accept throws an internal error.
[[nodiscard]] partial_result combine_state(std::size_t code, const partial_result& a, const partial_result& b);

// The merge of `a` (the accumulated state) and `b` (the incoming one).
// Neither is changed, except that an array merge grows the value vector `a`
// shares. A code above 24 throws std::bad_variant_access.
[[nodiscard]] partial_result merge_state(std::size_t code, const partial_result& a, const partial_result& b);
// a = merge_state(code, a, b), with the counts and running sums and
// products merged where they stand rather than through a new result.
void merge_state_into(std::size_t code, partial_result& a, const partial_result& b);

// The payloads of counts (code 5) and of running sums and products (codes 8,
// 15, 19 to 21; code 8 takes no int64 sums) merged where they stand, as
// merge_state merges them; false, with nothing changed, for any other code.
bool merge_payload_in_place(std::size_t code, count_state& a, const count_state& b) noexcept;
bool merge_payload_in_place(std::size_t code, count_value<double>& a, const count_value<double>& b) noexcept;
bool merge_payload_in_place(std::size_t code, count_double_int64& a, const count_double_int64& b) noexcept;

[[nodiscard]] partial_result merge_state(const query::aggregation_kernel_tag& code, const partial_result& a,
                                         const partial_result& b);

// Aggregation descriptor of the batched aggregate reads: the aggregation
// code, then the kernel code.
struct aggregation_descriptor {
    std::uint8_t aggregation = 0;
    std::uint8_t kernel = 0;
};

// merge_state under the descriptor's kernel code; a kernel code above 24
// throws std::bad_variant_access.
[[nodiscard]] partial_result merge_partial_results(const partial_result& left, const partial_result& right,
                                                   aggregation_descriptor descriptor);

} // namespace zdr::aggregation
