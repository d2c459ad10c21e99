/*
 * Waits on the handle's push tracker only if that extension is present.
 */
#include "zdr/client/push/async_push_tracker.hpp"

#include "zdr/client/handle.hpp"

namespace zdr::client {

void wait_for_async_pushes(handle& h)
{
    if (h.has_extension<async_push_tracker>()) h.extension<async_push_tracker>().wait_idle();
}

} // namespace zdr::client
