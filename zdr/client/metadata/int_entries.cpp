#include "zdr/client/metadata/int_entries.hpp"

#include <bit>
#include <vector>

#include "zdr/client/bodies/entry_requests.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/entry_request.hpp"
#include "zdr/client/requests/wire_name.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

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

// The reply's value into `out` (when given).
entry_result_consumer take_value(std::int64_t* out)
{
    return [out](const protocol::result& r) {
        if (out != nullptr) *out = r.value;
        return zdr_e_ok;
    };
}

} // namespace

zdr_error_t int_entry_get(handle* h, const named_id& entry, std::int64_t& value)
{
    if (!handle::is_valid(h)) return zdr_e_invalid_handle;
    entry_get_body body;
    body.alias = with_terminator(entry.name);
    body.option = 1; // an integer read
    const client_request message = encode_request_message(body);
    if (message.error) return to_api_error(message.error, zdr_e_origin_system_local);
    entry_request r;
    r.payload = message.payload;
    r.payload_kind = payload_kind_entry_read;
    r.idempotent = true;
    std::int64_t read = 0;
    const zdr_error_t code = run_single_entry_request(h, entry, r, take_value(&read));
    if (code == zdr_e_ok) value = read;
    return code;
}

zdr_error_t int_entry_put(handle* h, const named_id& entry, std::int64_t value, zdr::timespec expiry)
{
    if (!handle::is_valid(h)) return zdr_e_invalid_handle;
    const auto payload = int_write_payload(int_put_request_kind, entry.name, value, expiry);
    entry_request r;
    r.payload = payload;
    r.payload_kind = payload_kind_entry_write;
    r.flags = chord::flag_grouped;
    r.idempotent = false;
    return run_single_entry_request(h, entry, r, expect_empty_result);
}

zdr_error_t int_entry_add(handle* h, const named_id& entry, std::int64_t addend, std::int64_t* result)
{
    if (!handle::is_valid(h)) return zdr_e_invalid_handle;
    // An expiry of (0 s, -1 ns) keeps the entry's own.
    const auto payload = int_write_payload(int_add_request_kind, entry.name, addend, zdr::timespec{0, -1});
    entry_request r;
    r.payload = payload;
    r.payload_kind = payload_kind_entry_write;
    r.idempotent = false;
    if (result != nullptr) return run_single_entry_request(h, entry, r, take_value(result));
    return run_single_entry_request(h, entry, r, expect_empty_result);
}

} // namespace zdr::client
