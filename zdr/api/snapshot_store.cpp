/*
 * Stores one order-book snapshot through a client handle. Failures inside the barrier leave the
 * lambda as exceptions, so a single path turns them into the returned code.
 */
#include "zdr/api/snapshot_store.hpp"

#include <chrono>

#include <boost/system/system_error.hpp>

#include "zdr/api/call_barrier.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/finance/crypto/coinbase/handle_snapshot_store.hpp"
#include "zdr/finance/crypto/coinbase/snapshot.hpp"
#include "zdr/network/call_deadline.hpp"

namespace zdr::api {

zdr_error_t store_snapshot(zdr_handle_t handle, const finance::coinbase::execution_engine& engine,
                           std::string_view product, zdr::timespec t, bool always) noexcept
{
    // Checked before the barrier, since the barrier records its outcome on this handle and the
    // lambda dereferences it.
    if (!client::handle::is_valid(handle)) return zdr_e_invalid_handle;
    return call_barrier("store_snapshot", handle, [&]() -> zdr_error_t {
        // One deadline for the lookup and the writes, as for every entry point.
        const network::call_deadline deadline{handle->clock(),
                                              std::chrono::milliseconds{handle->get_option_value().second}};
        finance::coinbase::handle_snapshot_store store{*handle};
        const boost::system::error_code ec = finance::coinbase::store_snapshot(store, engine, product, t, always);
        // The engine's store reports by error code; thrown here, it keeps both value and category.
        if (ec.failed()) throw boost::system::system_error(ec);
        return zdr_e_ok;
    });
}

} // namespace zdr::api
