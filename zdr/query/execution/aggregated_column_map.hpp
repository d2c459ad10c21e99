// The columns of a running SELECT, by the expression that produced them: an
// aggregation kind applied to a column reference, or the bare column
// (aggregation_none). Every SELECT stage reads and rewrites this one map.
//
// Key equality compares the aggregation byte, then the column reference
// (qualifier name, column name, JSON path; never the qualifier's id). The
// hash covers exactly what equality compares, so equal keys always hash
// alike: FNV-1a of the aggregation byte mixed into the reference's hash.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/unordered/unordered_flat_map.hpp>

#include "zdr/query/expression/sub_select.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query {

[[nodiscard]] std::uint64_t hash_aggregated_column_key(const aggregated_column_key& key) noexcept;

[[nodiscard]] inline bool aggregated_column_key_equal(const aggregated_column_key& a,
                                                      const aggregated_column_key& b) noexcept
{
    return a.aggregation == b.aggregation && column_reference_equal(a.column, b.column);
}

// Aggregation byte first, then the three-way reference comparison.
[[nodiscard]] bool aggregated_column_key_less(const aggregated_column_key& a, const aggregated_column_key& b) noexcept;

struct aggregated_column_key_hasher {
    std::size_t operator()(const aggregated_column_key& key) const noexcept
    {
        return static_cast<std::size_t>(hash_aggregated_column_key(key));
    }
};

struct aggregated_column_key_equality {
    bool operator()(const aggregated_column_key& a, const aggregated_column_key& b) const noexcept
    {
        return aggregated_column_key_equal(a, b);
    }
};

using aggregated_column_map = boost::unordered_flat_map<aggregated_column_key, std::shared_ptr<timestamped_column>,
                                                        aggregated_column_key_hasher, aggregated_column_key_equality>;

// The bare column `column` of `table` (aggregation none).
[[nodiscard]] aggregated_column_key bare_column_key(const std::string& table, const std::string& column);

} // namespace zdr::query
