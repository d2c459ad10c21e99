#include "zdr/api/release.hpp"

#include "zdr/client/handle.hpp"
#include "zdr/client/push/table_schemas.hpp"
#include "zdr/query/query_host.hpp"
#include "zdr/util/objects_tracker.hpp"

namespace zdr::api {

zdr_error_t release_handed_out(client::handle& handle, const void* address)
{
    const bool released =
        handle.tracker().untrack_labelled(address, {query::query_result_label, client::table_schemas_label});
    return released ? zdr_e_ok : zdr_e_invalid_argument;
}

} // namespace zdr::api
