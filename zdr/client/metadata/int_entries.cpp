#include "zdr/client/metadata/int_entries.hpp"

#include <bit>
#include <vector>

#include "zdr/client/client_request.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/reply_check.hpp"
#include "zdr/client/routing/request_messages.hpp"
#include "zdr/sys/error_categories.hpp"

namespace zdr::client {

namespace {

constexpr int attempts = 3;

void put_varint(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    do {
        std::uint8_t b = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
        if (v != 0) b |= 0x80;
        out.push_back(b);
    } while (v != 0);
}

// Kinds 70 and 72: u16 kind, u8 0, name with its zero byte (length counts
// it), value 8 bytes little-endian, expiry seconds and nanoseconds.
std::vector<std::uint8_t> int_write_payload(std::uint16_t kind, std::string_view name, std::int64_t value,
                                            zdr::timespec expiry)
{
    std::vector<std::uint8_t> out;
    out.reserve(3 + 10 + name.size() + 1 + 8 + 20);
    out.push_back(static_cast<std::uint8_t>(kind & 0xFF));
    out.push_back(static_cast<std::uint8_t>(kind >> 8));
    out.push_back(0);
    put_varint(out, name.size() + 1);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    put_varint(out, static_cast<std::uint64_t>(expiry.tv_sec));
    put_varint(out, static_cast<std::uint64_t>(expiry.tv_nsec));
    return out;
}

struct single_request {
    std::span<const std::uint8_t> payload;
    std::uint64_t payload_kind = 0;
    std::uint16_t flags = 0;
    bool idempotent = true;
};

// Up to three attempts at the node responsible for the entry. The outcome's
// error is empty when `reply` holds what the node answered (a carrier reply,
// or an answer of another kind that ends the loop).
network::client::request_result single_node_request(handle& h, const named_id& entry, const single_request& r,
                                                     chord::chord_message& reply)
{
    chord::chord_carrier_request request;
    request.id = entry.id;
    request.index = 0;
    request.flags = r.flags;
    request.count = 1;
    request.payload_kind = r.payload_kind;
    request.payload = zdr::slice{r.payload.data(), r.payload.size()};
    chord::request_context context;
    h.fetch_status(context);
    if (!context.empty()) {
        request.flags |= chord::flag_has_context;
        request.context_version = chord::request_context_version;
        request.context = std::move(context);
    }

    network::client::request_result last;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        chord::node_info node;
        if (auto ec = h.select_node_for_key(entry.id, request.flags, attempt != 0, node)) {
            last = {ec, {}};
            continue;
        }
        reply = chord::chord_message{};
        bool reached = true;
        last = send_sync_request(h.requester(), h.broker(), node.endpoint, "client request", request, reply,
                                 r.idempotent, &reached);
        if (last.error) {
            h.cluster().remove_node(node.id);
            if (!r.idempotent && reached) return last;
            continue;
        }
        // A result record is the node's answer of another kind: the caller
        // turns it into its code.
        if (std::holds_alternative<protocol::result>(reply)) return last;
        bool retry = false;
        const error_code checked = expect_reply_alternative(h, reply, node, retry);
        if (!checked) return last;
        last = {checked, {}};
        if (!retry) return last;
    }
    return last;
}

enum class wants { value, nothing };

zdr_error_t run(handle* h, const named_id& entry, const single_request& r, wants what, std::int64_t* value)
{
    if (!handle::is_valid(h)) return zdr_e_invalid_handle;
    if (const zdr_error_t connected = h->ensure_connected(); is_failure(connected)) return connected;

    chord::chord_message reply;
    const network::client::request_result outcome = single_node_request(*h, entry, r, reply);
    if (outcome.error) return to_api_error(outcome.error, zdr_e_origin_system_local);

    const chord::chord_carrier_reply* carrier = std::get_if<chord::chord_carrier_reply>(&reply);
    if (const auto* many = std::get_if<chord::carrier_replies>(&reply); many != nullptr && many->size() == 1)
        carrier = &many->front();
    if (carrier == nullptr) {
        h->reset_cluster_state();
        return chord::unexpected_reply_error(reply).second;
    }
    const protocol::result& result = carrier->result;
    if (result.error) return to_api_error(result.error, zdr_e_origin_system_remote);
    if (what == wants::value) {
        if (value != nullptr) *value = result.value;
        return zdr_e_ok;
    }
    if (!result.content.empty())
        return to_api_error(make_error_code(network::error::spurious_data), zdr_e_origin_system_remote);
    return zdr_e_ok;
}

} // namespace

zdr_error_t int_entry_get(handle* h, const named_id& entry, std::int64_t& value)
{
    // Encoded only for a valid handle: run() checks it first, but the payload
    // is built before.
    if (!handle::is_valid(h)) return zdr_e_invalid_handle;
    serialization::entry_get_body body;
    body.alias = entry.name;
    body.option = 1; // an integer read
    const client_request message = serialization::encode_request_message(body);
    if (message.error) return to_api_error(message.error, zdr_e_origin_system_local);
    single_request r;
    r.payload = message.payload;
    r.payload_kind = serialization::payload_kind_entry_read;
    r.flags = 0;
    r.idempotent = true;
    std::int64_t read = 0;
    const zdr_error_t code = run(h, entry, r, wants::value, &read);
    if (code == zdr_e_ok) value = read;
    return code;
}

zdr_error_t int_entry_put(handle* h, const named_id& entry, std::int64_t value, zdr::timespec expiry)
{
    if (!handle::is_valid(h)) return zdr_e_invalid_handle;
    const auto payload = int_write_payload(int_put_request_kind, entry.name, value, expiry);
    single_request r;
    r.payload = payload;
    r.payload_kind = serialization::payload_kind_entry_write;
    r.flags = chord::flag_grouped;
    r.idempotent = false;
    return run(h, entry, r, wants::nothing, nullptr);
}

zdr_error_t int_entry_add(handle* h, const named_id& entry, std::int64_t addend, std::int64_t* result)
{
    if (!handle::is_valid(h)) return zdr_e_invalid_handle;
    // An expiry of (0 s, -1 ns) keeps the entry's own.
    const auto payload = int_write_payload(int_add_request_kind, entry.name, addend, zdr::timespec{0, -1});
    single_request r;
    r.payload = payload;
    r.payload_kind = serialization::payload_kind_entry_write;
    r.flags = 0;
    r.idempotent = false;
    return run(h, entry, r, result != nullptr ? wants::value : wants::nothing, result);
}

} // namespace zdr::client
