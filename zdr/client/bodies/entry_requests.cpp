#include "zdr/client/bodies/entry_requests.hpp"

namespace zdr::client {

namespace entry_requests_detail {

// Head and body in the one request frame, with a fixed gather list of
// `Spans` spans.
template <std::size_t Spans, typename Body>
[[nodiscard]] encoded_request encode_body(std::uint16_t code, std::uint8_t format, std::size_t scratch,
                                          std::uint64_t payload_kind, const Body& body)
{
    return encode_message<serialization::fixed_gather_list<Spans>>(
        code, format, scratch, Spans, payload_kind, [&body](auto& w) { bodies::write_request_body(w, body); });
}

} // namespace entry_requests_detail

template <std::uint16_t Code>
encoded_request serialize_request_body(const typename request_body_traits<Code>::input& input)
{
    using T = request_body_traits<Code>;
    return entry_requests_detail::encode_body<T::spans>(Code, T::format, T::initial, T::kind, input);
}

template encoded_request serialize_request_body<request_entry_metadata>(const name_body&);
template encoded_request serialize_request_body<request_transaction_state>(const state_body&);
template encoded_request serialize_request_body<request_list_by_affix>(const code10_fields&);
template encoded_request serialize_request_body<request_entry_remove>(const typed_name_body&);
template encoded_request serialize_request_body<request_count_by_affix>(const affix_count_body&);
template encoded_request serialize_request_body<request_privileges_read>(const name_body&);
template encoded_request serialize_request_body<request_list_by_type>(const type_listing_body&);
template encoded_request serialize_request_body<request_on_name>(const name_body&);
template encoded_request serialize_request_body<request_tag_link_create>(const name_body&);
template encoded_request serialize_request_body<request_list_by_prefix_and_suffix>(const affix_pair_listing_body&);
template encoded_request serialize_request_body<request_table_description>(const bytes_body&);
template encoded_request serialize_request_body<request_tag_create>(const typed_name_body&);
template encoded_request serialize_request_body<request_command_dispatch>(const bytes_body&);

client_request encode_request_message(const entry_get_body& body)
{
    return entry_requests_detail::encode_body<7>(request_entry_get, 0, 34, payload_kind_entry_read, body);
}

client_request encode_request_message(const blob_write_body& body)
{
    return entry_requests_detail::encode_body<8>(body.code, 0, 43, payload_kind_entry_write, body);
}

client_request encode_request_message(const blob_write_option_body& body)
{
    return entry_requests_detail::encode_body<9>(body.code, 0, 44, payload_kind_entry_write, body);
}

client_request encode_request_message(const blob_write_pair_body& body)
{
    return entry_requests_detail::encode_body<10>(body.code, 0, 53, payload_kind_entry_write, body);
}

client_request encode_request_message(const value_write_body& body)
{
    return entry_requests_detail::encode_body<7>(body.code, 0, 41, payload_kind_entry_write, body);
}

client_request encode_request_message(const time_write_body& body)
{
    return entry_requests_detail::encode_body<8>(body.code, 0, 53, payload_kind_entry_write, body);
}

client_request encode_request_message(const coded_name_body& body)
{
    const bool table_wide = body.code == request_range_estimate || body.code == request_entry_type;
    return entry_requests_detail::encode_body<4>(body.code, 0, 13,
                                                 table_wide ? payload_kind_table_wide : payload_kind_table, body);
}

client_request encode_request_message(const coded_name_byte_body& body)
{
    return entry_requests_detail::encode_body<5>(body.code, 0, 14, payload_kind_table, body);
}

} // namespace zdr::client
