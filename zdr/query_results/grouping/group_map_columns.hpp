// The groups of a merged group map (aggregation/merge/group_maps.hpp: the
// node replies of a grouped read, merged key by key) as result columns, one
// row per group in the map's key order.
#pragma once

#include <cstdint>
#include <memory>

#include "zdr/aggregation/merge/group_maps.hpp"
#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query::grouping {

struct group_map_columns {
    // The bucket start of each group (a timestamp column).
    std::shared_ptr<timestamped_column> buckets;
    // The key value of each group: a string, double, int64 or timestamp
    // column for the maps of those keys; null for the maps keyed by the
    // bucket alone or by packed keys.
    std::shared_ptr<timestamped_column> keys;
    // The finished value of each group's state for `kind` (its result type
    // over `source_type`, the aggregated column's type code).
    std::shared_ptr<timestamped_column> values;
};

// Row timestamps: the bucket start when `time_grouping`, else the null
// timestamp. A state that cannot be finished throws zdr::api_exception with
// its code (finalize/finalize.hpp); the map is not changed.
[[nodiscard]] group_map_columns columns_of_group_map(const group_map_variant& groups, zdr::aggregation_type kind,
                                                     std::int32_t source_type, bool time_grouping);

} // namespace zdr::query::grouping
