// Cluster-side aggregates of one column of one table over time ranges, as
// the query engine asks them of the cluster through the query port
// (cluster_operations.hpp); the work is done by
// zdr/query/distributed/column_aggregates.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

struct aggregation_item {
    zdr::timespec begin{};
    zdr::timespec end{};
    zdr::aggregation_type kind = zdr::aggregation_type::first;
};

struct column_aggregates {
    // In: the table, the column, the column type the caller expects (0 to 5;
    // blob and string accept each other) and the items.
    named_id table;
    std::string column;
    std::int8_t expected_type = 0;
    std::vector<aggregation_item> items;
    // Out, on success only: one merged partial result per item, in order.
    std::vector<aggregation::partial_result> results;
    // Out, when a node refused the read: what the user reads of it (the
    // table, the aggregations asked and the node's own error); the call's
    // code is the node's.
    std::string refusal;
};

} // namespace zdr::query
