#include "zdr/api/run_query.hpp"

#include "zdr/api/client_cluster_operations.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/finance/crypto/coinbase/handle_snapshot_store.hpp"
#include "zdr/finance/orderbook/orderbook_runner.hpp"
#include "zdr/query/query_entry.hpp"
#include "zdr/util/error_categories.hpp"
#include "zdr/util/objects_tracker.hpp"

namespace zdr::query {

zdr_error_t run_query(client::handle& handle, const char* first, const char* last, zdr_query_result_t** result)
{
    client_cluster_operations cluster{handle};
    finance::coinbase::handle_snapshot_store snapshots{handle};
    finance::finance_orderbook_statements orderbook{cluster, snapshots};
    query_host host{handle.properties(), handle.tracker(), cluster};
    host.time_zone = handle.time_zone().second;
    host.orderbook = &orderbook;
    return run_query(host, first, last, result);
}

zdr_error_t release_query_result(client::handle& handle, const void* address)
{
    return handle.tracker().untrack_labelled(address, query_result_label) ? zdr_e_ok : zdr_e_invalid_argument;
}

} // namespace zdr::query
