// Request bodies of one operation code each, and the carrier request that
// wraps a body.
//
//   code  format  initial  fields after code and format                 kind
//      2       0       13  entry name                                     2
//      8       0       14  entry name, state code (u8)                    5
//     10       0       35  entry name, u8, varint64, varint64, boolean    6
//     12       0       14  entry name, entry type (u8)                    1
//     17       0       13  entry name                                     6
//     91       0       13  entry name                                     1
//    117       2       13  the caller's bytes as one byte run             2
//    150       0       14  entry name, entry type (u8)                    1
//
// Names are written as the caller passes them: the tag operations and the
// transaction state requests pass them with their terminating zero byte.
//
// A carrier request points into its body's buffer without owning it: the
// sender keeps the buffer alive until the request has been sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "zdr/chord/messages.hpp"
#include "zdr/client/requests/payloads.hpp"
#include "zdr/protocol/client_requests.hpp"
#include "zdr/protocol/request_frame.hpp"
#include "zdr/serialization/uuid.hpp"
#include "zdr/util/id.hpp"

namespace zdr::client {

struct name_body {
    std::string_view name;
};
struct typed_name_body {
    std::string_view name;
    std::uint8_t type = 0;
};
struct state_body {
    std::string_view name;
    std::uint8_t state = 0;
};
struct bytes_body {
    serialization::byte_span bytes;
};

// One row of the table above: the input record, the format byte, the
// initial scratch size and the payload kind.
template <typename Input, std::uint8_t Format, std::size_t Initial, std::uint64_t Kind>
struct request_body_row {
    using input = Input;
    static constexpr std::uint8_t format = Format;
    static constexpr std::size_t initial = Initial;
    static constexpr std::uint64_t kind = Kind;
};

template <std::uint16_t Code>
struct request_body_traits;

template <>
struct request_body_traits<2> : request_body_row<name_body, 0, 13, 2> {};
template <>
struct request_body_traits<8> : request_body_row<state_body, 0, 14, 5> {};
template <>
struct request_body_traits<10> : request_body_row<code10_fields, 0, 35, 6> {};
template <>
struct request_body_traits<12> : request_body_row<typed_name_body, 0, 14, 1> {};
template <>
struct request_body_traits<17> : request_body_row<name_body, 0, 13, 6> {};
template <>
struct request_body_traits<91> : request_body_row<name_body, 0, 13, 1> {};
template <>
struct request_body_traits<117> : request_body_row<bytes_body, 2, 13, 2> {};
template <>
struct request_body_traits<150> : request_body_row<typed_name_body, 0, 14, 1> {};

// The body of operation code `Code` in a fresh shared buffer.
template <std::uint16_t Code>
[[nodiscard]] encoded_request serialize_request_body(const typename request_body_traits<Code>::input& input);

template <>
encoded_request serialize_request_body<2>(const name_body&);
template <>
encoded_request serialize_request_body<8>(const state_body&);
template <>
encoded_request serialize_request_body<10>(const code10_fields&);
template <>
encoded_request serialize_request_body<12>(const typed_name_body&);
template <>
encoded_request serialize_request_body<17>(const name_body&);
template <>
encoded_request serialize_request_body<91>(const name_body&);
template <>
encoded_request serialize_request_body<117>(const bytes_body&);
template <>
encoded_request serialize_request_body<150>(const typed_name_body&);

// What a carrier request is built from besides its body.
struct carrier_request_fields {
    zdr::id routing_key{};
    std::uint64_t index = 0;
    zdr::uuid transaction{};
    std::uint16_t flags = 0;
    chord::node_info node{};
    std::uint8_t count = 1;
};

struct built_carrier_request {
    std::shared_ptr<zdr::buffer> buffer;
    chord::chord_carrier_request request;
    error_code error;
};

// Wraps a serialised body: the fields as given, flag 0x40 added when the
// context is not empty, context version 1, a copy of the context. A failed
// body gives an empty request with the body's error.
[[nodiscard]] built_carrier_request wrap_carrier_request(const encoded_request& body,
                                                         const carrier_request_fields& fields,
                                                         const chord::request_context& context);

} // namespace zdr::client

namespace zdr::chord {

template <std::uint16_t Code>
[[nodiscard]] client::built_carrier_request
build_carrier_request(const zdr::id& routing_key, const typename client::request_body_traits<Code>::input& input,
                      std::uint64_t index, const zdr::uuid& transaction, std::uint16_t flags, const node_info& node,
                      std::uint8_t count, const request_context& context)
{
    client::carrier_request_fields f{routing_key, index, transaction, flags, node, count};
    return client::wrap_carrier_request(client::serialize_request_body<Code>(input), f, context);
}

} // namespace zdr::chord

namespace zdr::client {

// The instance used by the transaction state requests: an empty node block
// and the count byte 1.
template <std::uint16_t Code>
[[nodiscard]] built_carrier_request
build_carrier_request_for(const zdr::id& routing_key, const typename request_body_traits<Code>::input& input,
                          const chord::request_context& context, std::uint64_t index, const zdr::uuid& transaction,
                          std::uint16_t flags)
{
    return chord::build_carrier_request<Code>(routing_key, input, index, transaction, flags, chord::node_info{}, 1,
                                              context);
}

} // namespace zdr::client
