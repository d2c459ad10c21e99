#include "zdr/client/routing/blob_requests.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "zdr/client/reply_check.hpp"
#include "zdr/client/routing/attempts.hpp"
#include "zdr/util/compressed_payload_view.hpp"
#include "zdr/util/objects_tracker.hpp"

namespace zdr::client {

namespace {

constexpr std::uint32_t local_origin = zdr_e_origin_system_local;
constexpr std::uint32_t remote_origin = zdr_e_origin_system_remote;

constexpr std::uint16_t flags_put = 16;
constexpr std::uint8_t blob_type = 0;

// The alias as sent: its bytes and the terminating zero.
std::string wire_alias(std::string_view alias)
{
    std::string s{alias};
    s.push_back('\0');
    return s;
}

struct run_outcome {
    zdr_error_t code = zdr_e_ok;
    chord::chord_message reply;
    std::shared_ptr<const zdr::buffer> holder;

    [[nodiscard]] const protocol::result& result() const { return std::get<chord::chord_carrier_reply>(reply).result; }
};

// Connection step, attempt loop, and the check that the answer is a single
// carrier reply (anything else resets the cluster state).
run_outcome run_entry_request(handle& h, std::string_view alias, std::uint16_t flags, const node_chooser& chooser,
                              const message_builder& build, bool idempotent)
{
    run_outcome out;
    if (!handle::is_valid(&h)) {
        out.code = zdr_e_invalid_handle;
        return out;
    }
    if (const zdr_error_t e = h.ensure_connected(); e != zdr_e_ok) {
        out.code = e;
        return out;
    }
    attempt_arguments args;
    args.key = zdr::id_of_name(alias);
    args.flags = flags;
    args.idempotent = idempotent;
    attempt_result r = run_request_attempts(h, args, chooser, build, out.reply);
    out.holder = std::move(r.holder);
    if (r.error.failed()) {
        out.code = to_api_error(r.error, local_origin);
        return out;
    }
    if (!std::holds_alternative<chord::chord_carrier_reply>(out.reply)) {
        h.reset_cluster_state();
        out.code = chord::unexpected_reply_error(out.reply).second;
    }
    return out;
}

// Records the node and maps a failed node error with the remote origin.
zdr_error_t node_code(handle& h, const protocol::result& result)
{
    trace_node_record(h.trace(), result);
    return result.error.failed() ? to_api_error(result.error, remote_origin) : zdr_e_ok;
}

struct replica_read_setting {
    std::atomic<bool> enabled{false};
};

blob_content read_once(handle& h, std::string_view alias, const std::string& wire, std::uint64_t p1,
                       std::uint64_t p2, bool replica)
{
    const node_chooser chooser = replica ? node_chooser{choose_replica_node} : node_chooser{choose_responsible_node};
    run_outcome run = run_entry_request(
        h, alias, replica ? 2 : 0, chooser,
        [&] { return serialization::encode_request_message(serialization::entry_get_body{wire, p1, p2, 0}); }, true);
    blob_content out;
    if (run.code != zdr_e_ok) {
        out.code = run.code;
        return out;
    }
    const protocol::result& result = run.result();
    trace_node_record(h.trace(), result);
    if (result.error.failed()) {
        out.code = to_api_error(result.error, remote_origin);
        return out;
    }
    if (result.content.empty()) return out;
    decoded_content content = decode_blob_content(result, h.broker().sync_pool().max_input_size());
    auto keep = std::make_unique<std::shared_ptr<const zdr::buffer>>(content.owner ? content.owner : run.holder);
    out.data = content.bytes.data();
    out.size = content.bytes.size();
    h.tracker().track(out.data, detail::invoke_deleter::owning(keep.release()), "associated buffer");
    return out;
}

} // namespace

void set_replica_read(handle& h, bool on)
{
    h.extension<replica_read_setting>().enabled = on;
}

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
    const std::string wire = wire_alias(alias);
    if (handle::is_valid(&h) && h.extension<replica_read_setting>().enabled) {
        blob_content first = read_once(h, alias, wire, parameter1, parameter2, true);
        if (first.code == zdr_e_ok || h.replication_factor() <= 1) return first;
        return read_once(h, alias, wire, parameter1, parameter2, false);
    }
    return read_once(h, alias, wire, parameter1, parameter2, false);
}

zdr_error_t blob_put(handle& h, std::string_view alias, std::string_view content, serialization::expiry_time expiry)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    const std::string wire = wire_alias(alias);
    const run_outcome run = run_entry_request(
        h, alias, flags_put, choose_responsible_node,
        [&] {
            return serialization::encode_request_message(
                serialization::blob_write_body{serialization::request_blob_put, wire, content, expiry});
        },
        false);
    if (run.code != zdr_e_ok) return run.code;
    const protocol::result& result = run.result();
    if (const zdr_error_t e = node_code(h, result); e != zdr_e_ok) return e;
    return result.content.empty() ? zdr_e_ok : zdr_e_invalid_reply;
}

zdr_error_t blob_update(handle& h, std::string_view alias, std::string_view content,
                        serialization::expiry_time expiry)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    const std::string wire = wire_alias(alias);
    const run_outcome run = run_entry_request(
        h, alias, 0, choose_responsible_node,
        [&] {
            return serialization::encode_request_message(
                serialization::blob_write_body{serialization::request_blob_update, wire, content, expiry});
        },
        false);
    if (run.code != zdr_e_ok) return run.code;
    const protocol::result& result = run.result();
    if (const zdr_error_t e = node_code(h, result); e != zdr_e_ok) return e;
    return result.value != 0 ? zdr_e_ok_created : zdr_e_ok;
}

zdr_error_t blob_remove(handle& h, std::string_view alias)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    const std::string wire = wire_alias(alias);
    const run_outcome run = run_entry_request(
        h, alias, 0, choose_responsible_node,
        [&] {
            return serialization::encode_request_message(
                serialization::name_byte_body{serialization::request_remove_link, wire, blob_type});
        },
        false);
    if (run.code != zdr_e_ok) return run.code;
    return node_code(h, run.result());
}

} // namespace zdr::client
