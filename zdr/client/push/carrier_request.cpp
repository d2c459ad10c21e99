/*
 * Turns an operation's body into bytes held by a shared buffer and wraps them in a carrier request
 * that points at them. The writer's result passes by value into the wrapper, which either hands on
 * its error or takes over its buffer.
 */
#include "zdr/client/push/carrier_request.hpp"

#include "zdr/chord/carrier_context.hpp"
#include "zdr/serialization/span_writer.hpp"

namespace zdr::client {

carrier_build_result make_carrier_request(const zdr::id& entry, client_request payload, std::uint64_t index,
                                          const zdr::uuid& stamp, std::uint16_t flags, const chord::node_info& node,
                                          std::uint8_t carrier_byte, const chord::request_context& properties)
{
    carrier_build_result out;
    if (payload.error) {
        out.error = payload.error;
        return out;
    }
    auto& r = out.request;
    r.node = node;
    r.id = entry;
    r.index = index;
    r.uuid = stamp;
    r.flags = flags;
    r.count = carrier_byte;
    r.payload_kind = payload.payload_kind;
    r.payload = zdr::slice{payload.payload};
    r.context_version = chord::request_context_version;
    // Must follow the assignment of r.flags: the context bit is added to the caller's flags, and a
    // later assignment would drop it.
    chord::attach_request_context(r, properties);
    out.buffer = std::move(payload.buffer);
    return out;
}

client_request write_request_2(serialization::byte_span body)
{
    client_request out;
    out.buffer = std::make_shared<zdr::buffer>(13);
    serialization::fixed_gather_list<4> list;
    serialization::scratch_space scratch{*out.buffer};
    serialization::span_writer w{list, scratch};
    serialization::write_u16(w, 2);
    serialization::write_byte(w, 0);
    serialization::write_blob(w, body);
    serialization::flatten_into_buffer(list, *out.buffer);
    out.payload_kind = 2;
    // Taken only after flattening, which settles the buffer's final size and storage.
    out.payload = serialization::byte_span{out.buffer->data(), out.buffer->size()};
    return out;
}

} // namespace zdr::client
