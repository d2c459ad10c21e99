#include "zdr/client/routing/blob_requests.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "zdr/client/bodies/entry_requests.hpp"
#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/reply_check.hpp"
#include "zdr/client/routing/attempts.hpp"
#include "zdr/serialization/compressed_payload_view.hpp"
#include "zdr/util/objects_tracker.hpp"

namespace zdr::client {

namespace {

constexpr std::uint16_t flags_put = 16;
constexpr std::uint8_t blob_type = 0;

// The common run (attempts.hpp) for one blob request addressed by its alias.
zdr_error_t run_blob_request(handle& h, const wire_name& alias, std::uint16_t flags, const node_chooser& chooser,
                             const message_builder& build, bool idempotent, const carrier_reply_consumer& consume)
{
    attempt_arguments args;
    args.key = zdr::id_of_name(alias.text);
    args.flags = flags;
    args.idempotent = idempotent;
    return run_entry_attempts(h, args, chooser, build, consume);
}

struct replica_read_setting {
    std::atomic<bool> enabled{false};
};

blob_content read_once(handle& h, const wire_name& wire, std::uint64_t p1, std::uint64_t p2, bool replica)
{
    const node_chooser chooser = replica ? node_chooser{choose_replica_node} : node_chooser{choose_responsible_node};
    blob_content out;
    out.code = run_blob_request(
        h, wire, replica ? 2 : 0, chooser,
        [&] {
            return encode_request_message(entry_get_body{wire.wire(), p1, p2, 0});
        },
        true,
        [&](const chord::chord_carrier_reply& reply, const std::shared_ptr<const zdr::buffer>& holder) {
            const protocol::result& result = reply.result;
            if (result.content.empty()) return zdr_e_ok;
            decoded_content content = decode_blob_content(result, h.broker().sync_pool().max_input_size());
            auto keep = std::make_unique<std::shared_ptr<const zdr::buffer>>(content.owner ? content.owner : holder);
            out.data = content.bytes.data();
            out.size = content.bytes.size();
            h.tracker().track(out.data, zdr::detail::invoke_deleter::owning(keep.release()), "associated buffer");
            return zdr_e_ok;
        });
    return out;
}

} // namespace

void set_replica_read(handle& h, bool on) { h.extension<replica_read_setting>().enabled = on; }

decoded_content decode_blob_content(const protocol::result& result, std::size_t size_limit)
{
    decoded_content out{result.content.bytes(), {}};
    const bool marked = std::any_of(result.profile.begin(), result.profile.end(), [](const auto& entry) {
        return entry.first == compressed_content_mark && entry.second == 1;
    });
    if (!marked) return out;
    util::payload_view view{result.content.bytes(), size_limit};
    view.unpack();
    if (view.decompressed()) {
        out.bytes = view.view();
        out.owner = view.owned();
    }
    return out;
}

blob_content blob_get(handle& h, std::string_view alias, std::uint64_t parameter1, std::uint64_t parameter2)
{
    const wire_name wire{alias};
    if (handle::is_valid(&h) && h.extension<replica_read_setting>().enabled) {
        blob_content first = read_once(h, wire, parameter1, parameter2, true);
        if (first.code == zdr_e_ok || h.replication_factor() <= 1) return first;
        return read_once(h, wire, parameter1, parameter2, false);
    }
    return read_once(h, wire, parameter1, parameter2, false);
}

zdr_error_t blob_put(handle& h, std::string_view alias, std::string_view content, expiry_time expiry)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    const wire_name wire{alias};
    return run_blob_request(
        h, wire, flags_put, choose_responsible_node,
        [&] {
            return encode_request_message(blob_write_body{request_blob_put, wire.wire(), content, expiry});
        },
        false, [](const chord::chord_carrier_reply& reply, const auto&) { return expect_no_content(reply.result); });
}

zdr_error_t blob_update(handle& h, std::string_view alias, std::string_view content, expiry_time expiry)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    const wire_name wire{alias};
    return run_blob_request(
        h, wire, 0, choose_responsible_node,
        [&] {
            return encode_request_message(blob_write_body{request_blob_update, wire.wire(), content, expiry});
        },
        false,
        [](const chord::chord_carrier_reply& reply, const auto&) {
            return reply.result.value != 0 ? zdr_e_ok_created : zdr_e_ok;
        });
}

zdr_error_t blob_remove(handle& h, std::string_view alias)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    const wire_name wire{alias};
    return run_blob_request(
        h, wire, 0, choose_responsible_node,
        [&] {
            return serialize_request_body<request_entry_remove>(typed_name_body{wire.wire(), blob_type});
        },
        false, [](const chord::chord_carrier_reply&, const auto&) { return zdr_e_ok; });
}

} // namespace zdr::client
