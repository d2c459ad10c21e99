// The one place that attaches a request context to a carrier request.
//
// A context travels with flag_has_context and format version 1 exactly when
// it holds at least one entry: the wire writer puts the context after the
// payload only under that flag, and a node refuses a format other than 1.
// An empty context leaves the request as it is (the caller's flags stay).
// A context given as a shared one is shared, not copied: a batch builds it
// once and attaches it to each of its requests.
#pragma once

#include <utility>

#include "zdr/chord/messages.hpp"

namespace zdr::chord {

inline void attach_request_context(chord_carrier_request& r, shared_request_context context)
{
    if (context.empty()) return;
    r.flags |= flag_has_context;
    r.context_version = request_context_version;
    r.context = std::move(context);
}

} // namespace zdr::chord
