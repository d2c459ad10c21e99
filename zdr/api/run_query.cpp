#include "zdr/api/run_query.hpp"

#include <chrono>

#include "zdr/client/handle.hpp"
#include "zdr/finance/crypto/coinbase/handle_snapshot_store.hpp"
#include "zdr/finance/orderbook/orderbook_runner.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/dispatch/query_entry.hpp"
#include "zdr/query/distributed/cluster_port.hpp"
#include "zdr/util/error_categories.hpp"
#include "zdr/util/objects_tracker.hpp"

namespace zdr::query {

zdr_error_t run_query(client::handle& handle, const char* first, const char* last, zdr_query_result_t** result)
{
    // Every request of the statement takes what is left of one time-out (a
    // caller's deadline, when the entry point opened one, holds instead).
    const network::call_deadline deadline{handle.clock(), std::chrono::milliseconds{handle.get_option_value().second}};
    client_cluster_operations cluster{handle};
    finance::coinbase::handle_snapshot_store snapshots{handle};
    finance::finance_orderbook_statements orderbook{cluster, snapshots};
    query_host host{handle.properties(), handle.tracker(), cluster};
    // The handle's zone is UTC, which the statements take as no zone: its
    // lookup in the zone database is left to callers that ask for it.
    host.time_zone = nullptr;
    host.orderbook = &orderbook;
    return run_query(host, first, last, result);
}

zdr_error_t release_query_result(client::handle& handle, const void* address)
{
    return handle.tracker().untrack_labelled(address, query_result_label) ? zdr_e_ok : zdr_e_invalid_argument;
}

} // namespace zdr::query
