// LOOKBACK: for every time range of a statement and every table it reads,
// the last value each node holds of each column the statement uses, in the
// window that ends where the range begins and reaches back by the LOOKBACK
// duration. Asked of the cluster through the query port
// (cluster_operations.hpp); the work is done by
// zdr/query/distributed/lookback.hpp.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/expression/sub_select.hpp"
#include "zdr/query/table_listing.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/ranges.hpp"

namespace zdr::query {

struct lookback_table {
    named_id table;
    table_columns columns;
    // The columns the statement uses (any aggregation: each is asked for
    // with `last`, once per column).
    std::vector<identifier> used;
    // The statement's PREWHERE and WHERE conditions as they apply to this
    // table.
    conditional_expression prewhere{true};
    conditional_expression where{true};
};

struct lookback_request {
    zdr::time::duration duration; // zero: nothing is asked
    std::vector<time::time_range> ranges;
    std::vector<lookback_table> tables;
};

// Per table name, per `last` column key, the partial results in the order
// the replies were read (up to one per node and range).
struct lookback_values {
    using column_values = std::vector<std::pair<aggregated_column_key, std::vector<aggregation::partial_result>>>;
    std::map<std::string, column_values> tables;
};

} // namespace zdr::query
