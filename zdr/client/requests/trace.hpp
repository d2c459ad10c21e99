// Recording a node's result in the handle's node visit trace, for callers
// that may run without a trace (null).
#pragma once

#include "zdr/client/node_trace.hpp"
#include "zdr/protocol/result.hpp"

namespace zdr::client {

inline void trace_result(node_trace* trace, const protocol::result& r)
{
    if (trace != nullptr) trace_node_record(*trace, r);
}

} // namespace zdr::client
