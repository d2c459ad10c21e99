/*
 * Encodes the get, put and add requests for integer entries and sends them through
 * run_single_entry_request. Each operation checks the handle, encodes its body, stops with a
 * local-origin error if encoding failed, and then picks the flags, the repeat rule and the
 * consumer for the reply.
 */
#include "zdr/client/metadata/int_entries.hpp"

#include <bit>

#include "zdr/client/bodies/entry_requests.hpp"
#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/entry_request.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

// Codes 70 and 72: the name with its zero byte, the value's two's
// complement, the expiry.
client_request int_write_message(std::uint16_t code, const named_id& entry, std::int64_t value, zdr::timespec expiry)
{
    value_write_body body;
    body.code = code;
    body.name = with_terminator(entry.name);
    // The bit pattern is kept as it is, so -1 travels as 0xffffffffffffffff.
    body.value = std::bit_cast<std::uint64_t>(value);
    body.expiry = {expiry.tv_sec, expiry.tv_nsec};
    return encode_request_message(body);
}

// The reply's value into `out` (when given).
entry_result_consumer take_value(std::int64_t* out)
{
    // Only the pointer is captured, so its target must live until the request has returned.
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
    // The request's payload is a span over the encoded message, which therefore has to stay in
    // scope until run_single_entry_request returns.
    r.payload = message.payload;
    r.payload_kind = payload_kind_entry_read;
    r.idempotent = true;
    // Read into a local first, so that the caller's value changes only when the whole request
    // succeeded.
    std::int64_t read = 0;
    const zdr_error_t code = run_single_entry_request(h, entry, r, take_value(&read));
    if (code == zdr_e_ok) value = read;
    return code;
}

zdr_error_t int_entry_put(handle* h, const named_id& entry, std::int64_t value, zdr::timespec expiry)
{
    if (!handle::is_valid(h)) return zdr_e_invalid_handle;
    const client_request message = int_write_message(request_integer_put, entry, value, expiry);
    if (message.error) return to_api_error(message.error, zdr_e_origin_system_local);
    entry_request r;
    r.payload = message.payload;
    r.payload_kind = payload_kind_entry_write;
    r.flags = chord::flag_grouped;
    // A second put could meet the entry created by the first one and report it as already
    // existing, so a put is not marked as repeatable.
    r.idempotent = false;
    return run_single_entry_request(h, entry, r, expect_empty_result);
}

zdr_error_t int_entry_add(handle* h, const named_id& entry, std::int64_t addend, std::int64_t* result)
{
    if (!handle::is_valid(h)) return zdr_e_invalid_handle;
    // An expiry of (0 s, -1 ns) keeps the entry's own.
    const client_request message = int_write_message(request_integer_add, entry, addend, zdr::timespec{0, -1});
    if (message.error) return to_api_error(message.error, zdr_e_origin_system_local);
    entry_request r;
    r.payload = message.payload;
    r.payload_kind = payload_kind_entry_write;
    r.idempotent = false;
    // With a destination the reply's value is taken and its content is not checked; without one
    // the reply has to be empty.
    if (result != nullptr) return run_single_entry_request(h, entry, r, take_value(result));
    return run_single_entry_request(h, entry, r, expect_empty_result);
}

} // namespace zdr::client
