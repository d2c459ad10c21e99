// Attaching a tag to an entry: the link entry "..tag.'{tag}'.'{alias}'.tag"
// records it in the cluster.
#pragma once

#include "zdr/client/push/named_id.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

class handle;

// 0 on success; 0xb200001a or 0xf2000036 when the caller may retry.
[[nodiscard]] zdr_error_t attach_tag(handle& h, const named_id& entry, const named_id& tag);

} // namespace zdr::client
