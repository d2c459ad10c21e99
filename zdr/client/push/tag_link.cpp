#include "zdr/client/push/tag_link.hpp"

#include "zdr/client/handle.hpp"

namespace zdr::client {

zdr_error_t attach_tag(handle& h, const named_id&, const named_id&)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    // The tag transaction (add the link entry, link the entry and the tag)
    // is not wired to the cluster yet.
    return zdr_e_not_implemented;
}

} // namespace zdr::client
