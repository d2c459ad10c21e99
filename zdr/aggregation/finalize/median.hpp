// Medians of partial aggregation results.
//
// `median` reads a value-to-count map (the exact multiset of the values
// seen); `approximate_median` reads a q-digest, whose nodes count values in
// ranges of integer keys laid out as a heap: the root is node 1 and covers
// `tree_size` (the universe) keys from `offset` (the base) on, node i has the
// children 2i and 2i + 1, each covering one half of i's range. For an int64
// digest a key is the value itself; for a double digest key k stands for
// minimum + 0.01 * k.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <boost/system/error_code.hpp>

#include "zdr/aggregation/finalize/finalize.hpp"
#include "zdr/aggregation/state/partial_result.hpp"

namespace zdr::aggregation {

// The median (fraction 0.5) of alternatives 28 and 29 (as a double) and 37
// (as an int64) and 38 (as a double) into `out`. Alternatives 27 and 30,
// maps of values that have no order here, and every other alternative give
// argument_out_of_domain with `out` unchanged.
[[nodiscard]] boost::system::error_code finalize_median(const partial_result& state, result_value& out);

// The key at `fraction` of the map's total count: the first key, in
// ascending order, at which the running count reaches total * fraction; when
// the running count lands exactly on that target with an even total, the
// mean of that key and the next. NaN for an empty map. NaN keys sort last.
[[nodiscard]] double exact_median(const value_counts<double>& counts, double fraction);
[[nodiscard]] double exact_median(const value_counts<std::int64_t>& counts, double fraction);

// The first and last key a node covers (node ids start at 1).
template <typename T>
[[nodiscard]] std::pair<int128, int128> qdigest_node_range(const qdigest<T>& digest, uint128 node);

struct qdigest_node {
    int128 lower = 0;
    int128 upper = 0;
    std::uint64_t count = 0;
};

// One entry per node of the digest, sorted by lower bound.
template <typename T>
[[nodiscard]] std::vector<qdigest_node> qdigest_sorted_nodes(const qdigest<T>& digest);

// The key of the median of an int64 digest, saturated to the int64 range.
[[nodiscard]] std::int64_t qdigest_median(const qdigest<std::int64_t>& digest);

// The median of a double digest.
[[nodiscard]] double qdigest_median(const qdigest<double>& digest);

extern template std::pair<int128, int128> qdigest_node_range(const qdigest<std::int64_t>&, uint128);
extern template std::pair<int128, int128> qdigest_node_range(const qdigest<double>&, uint128);
extern template std::vector<qdigest_node> qdigest_sorted_nodes(const qdigest<std::int64_t>&);
extern template std::vector<qdigest_node> qdigest_sorted_nodes(const qdigest<double>&);

} // namespace zdr::aggregation
