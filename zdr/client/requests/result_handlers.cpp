/*
 * Turns a node's decoded reply into the caller's output slots and a handler result. Each
 * completion routine traces the reply first, so failed replies are traced too, then maps the
 * node's error with the remote origin. They differ in what they accept as content and in which
 * slots are already written when they return an error. Content handed to the user is unpacked if
 * compressed and then registered with the tracker, which keeps its memory alive.
 */
#include "zdr/client/requests/result_handlers.hpp"

#include "zdr/serialization/compressed_payload_view.hpp"
#include "zdr/serialization/reply_readers.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

chord::content_slot unpack_content(const std::uint8_t* data, std::size_t size,
                                   std::shared_ptr<const zdr::buffer> received_holder)
{
    chord::content_slot out{data, size, std::move(received_holder)};
    if (size == 0) return out;
    util::payload_view view{data, size};
    view.unpack();
    // Uncompressed content stays a pointer into the received buffer, held by the received holder.
    // Decompressed content lives in the view's own buffer, so pointer, size and holder must be
    // replaced together.
    if (view.decompressed()) {
        out.data = view.data();
        out.size = view.size();
        out.holder = view.owned();
    }
    return out;
}

void track_content(util::objects_tracker* tracker, const chord::content_slot& content)
{
    if (tracker == nullptr || content.data == nullptr || content.size == 0) return;
    // The tracker gets a heap-allocated copy of the shared pointer under the data address;
    // deleting that copy drops its reference, so the bytes outlive the slot until then.
    tracker->track(content.data,
                   zdr::detail::invoke_deleter::owning(new std::shared_ptr<const zdr::buffer>(content.holder)),
                   "associated buffer");
}

} // namespace zdr::client

namespace zdr::chord {

namespace {

handler_result remote(const error_code& ec) { return {ec, to_api_error(ec, zdr_e_origin_system_remote)}; }

} // namespace

handler_result complete_node_call(client::node_trace* trace, const zdr::protocol::result& r, zdr::uuid& uuid_slot)
{
    client::trace_result(trace, r);
    if (r.error.failed()) return remote(r.error);
    uuid_slot = r.uuid;
    // This call expects no content, so any is an invalid reply; the uuid slot has already been
    // written by then.
    if (!r.content.empty()) return {network::make_network_error(4), zdr_e_invalid_reply};
    return {};
}

handler_result complete_node_call_with_value(client::node_trace* trace, const zdr::protocol::result& r,
                                             zdr::uuid& uuid_slot, std::int64_t& value_slot)
{
    client::trace_result(trace, r);
    if (r.error.failed()) return remote(r.error);
    uuid_slot = r.uuid;
    value_slot = r.value;
    return {};
}

// Unlike the other completions, this one fills the uuid and content slots before looking at the
// error, so a failed reply still delivers both.
handler_result complete_node_call_with_buffer(client::node_trace* trace, util::objects_tracker* tracker,
                                              const std::shared_ptr<const zdr::buffer>& reply_buffer,
                                              const zdr::protocol::result& r, zdr::uuid& uuid_slot,
                                              content_slot& content)
{
    client::trace_result(trace, r);
    uuid_slot = r.uuid;
    if (r.content.empty()) {
        // Resets the slot so that content from an earlier call cannot pass for this reply's.
        content = content_slot{};
    } else {
        content = client::unpack_content(r.content.data(), r.content.size(), reply_buffer);
        client::track_content(tracker, content);
    }
    if (r.error.failed()) return remote(r.error);
    return {};
}

handler_result complete_node_call_with_byte_and_buffer(client::node_trace* trace, const zdr::protocol::result& r,
                                                       zdr::uuid& uuid_slot, std::uint8_t& byte_slot,
                                                       std::shared_ptr<zdr::buffer>& buffer_slot)
{
    client::trace_result(trace, r);
    if (r.error.failed()) return remote(r.error);
    uuid_slot = r.uuid;
    if (r.content.empty()) return {network::make_network_error(5), zdr_e_invalid_reply};
    serialization::input_span in{r.content.data(), r.content.size()};
    error_code ec = serialization::read_byte(in, byte_slot);
    // The buffer follows the byte in the same span, so it is read only if the byte was; when this
    // read fails, the byte slot already holds its new value.
    if (!ec) ec = serialization::read_optional_buffer(in, buffer_slot);
    // The local origin marks a failure to decode here, as opposed to an error the node reported.
    if (ec) return {ec, to_api_error(ec, zdr_e_origin_system_local)};
    return {};
}

} // namespace zdr::chord
