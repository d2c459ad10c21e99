// What one query uses of its client handle: the user properties that carry
// "$query" while it runs, the objects tracker that keeps its public result,
// the cluster the statement runs against, and the zone its timestamp values
// are shown in, and the runner of the order-book statements.
#pragma once

namespace date {
class time_zone;
}

namespace zdr::client {
class user_properties;
}

namespace zdr::util {
class objects_tracker;
}

namespace zdr::query {

class cluster_operations;
class orderbook_statements;

// The objects tracker's label of every public result a query hands out; the
// C API's zdr_release gives back objects under it (and under the push's
// schemas label, zdr/api/release.hpp), never other tracked objects.
inline constexpr char query_result_label[] = "query result";

struct query_host {
    client::user_properties& properties;
    util::objects_tracker& tracker;
    cluster_operations& cluster;
    // Timestamp values of results are shifted to this zone; null is UTC (a
    // handle whose zone could not be set still answers its queries).
    const date::time_zone* time_zone = nullptr;
    // Runs ORDERBOOK and SLIPPAGE; null refuses them as not supported yet.
    orderbook_statements* orderbook = nullptr;
};

} // namespace zdr::query
