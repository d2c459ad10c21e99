#include "zdr/client/bodies/carrier_request.hpp"

#include "zdr/chord/carrier_context.hpp"

namespace zdr::client {

built_carrier_request wrap_carrier_request(const encoded_request& body, const carrier_request_fields& f,
                                           chord::shared_request_context context)
{
    built_carrier_request out;
    out.buffer = body.buffer;
    if (body.error.failed()) {
        out.error = body.error;
        return out;
    }
    chord::chord_carrier_request& r = out.request;
    r.node = f.node;
    r.id = f.routing_key;
    r.index = f.index;
    r.uuid = f.transaction;
    r.flags = f.flags;
    r.count = f.count;
    r.payload_kind = body.payload_kind;
    r.payload = zdr::slice{body.payload.data(), body.payload.size()};
    r.context_version = chord::request_context_version;
    chord::attach_request_context(r, std::move(context));
    return out;
}

} // namespace zdr::client
