// Order-book snapshots stored through a C API handle.
//
// The feed handler holds only the opaque zdr_handle_t. This call checks the
// handle like the C entry points (0xc200001c, nothing stored, for a handle
// that is not a live one), then stores the snapshot inside the call barrier
// under the name "store_snapshot": the outcome becomes the handle's last
// error and no exception leaves the call. A failed store gives the code of
// its error (local origin) and the message "at store_snapshot: ...".
#pragma once

#include <string_view>

#include "zdr/time/timespec.hpp"
#include "zdr/zdr_api.h"

namespace zdr::finance::coinbase {
class execution_engine;
}

namespace zdr::api {

// Serialises the engine and writes it under the product's snapshot key for
// time `t`; `always` overwrites an existing snapshot of that time.
[[nodiscard]] zdr_error_t store_snapshot(zdr_handle_t handle, const finance::coinbase::execution_engine& engine,
                                         std::string_view product, zdr::timespec t, bool always) noexcept;

} // namespace zdr::api
