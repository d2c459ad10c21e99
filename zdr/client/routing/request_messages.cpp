/*
 * Turns each body record into a finished client request by giving encode_body_message the span
 * capacity, scratch size and payload kind that fit the fields its write_request_body overload
 * emits, so a field added there must raise both capacities here.
 */
#include "zdr/client/routing/request_messages.hpp"

namespace zdr::serialization {

client::client_request encode_request_message(const entry_get_body& body)
{
    return encode_body_message<7>(request_entry_get, 34, payload_kind_entry_read, body);
}

client::client_request encode_request_message(const blob_write_body& body)
{
    return encode_body_message<8>(body.code, 43, payload_kind_entry_write, body);
}

client::client_request encode_request_message(const blob_write_option_body& body)
{
    return encode_body_message<9>(body.code, 44, payload_kind_entry_write, body);
}

client::client_request encode_request_message(const blob_write_pair_body& body)
{
    // Three string counts and two expiry varints need 3 + 5 * 10 = 53 scratch bytes, and 2 + 3 * 2
    // + 2 = 10 spans.
    return encode_body_message<10>(body.code, 53, payload_kind_entry_write, body);
}

client::client_request encode_request_message(const name_body& body)
{
    std::uint64_t kind = payload_kind_table;
    if (body.code == request_range_estimate || body.code == request_entry_type) kind = payload_kind_table_wide;
    return encode_body_message<4>(body.code, 13, kind, body);
}

client::client_request encode_request_message(const name_byte_body& body)
{
    return encode_body_message<5>(body.code, 14, payload_kind_table, body);
}

} // namespace zdr::serialization
