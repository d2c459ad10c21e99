// The carrier request that wraps a request body (client/bodies/), and the
// body and its carrier built in one call.
//
// A carrier request points into its body's buffer without owning it: the
// sender keeps the buffer alive until the request has been sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "zdr/chord/messages.hpp"
#include "zdr/client/bodies/entry_requests.hpp"
#include "zdr/protocol/client_requests.hpp"
#include "zdr/serialization/uuid.hpp"
#include "zdr/util/id.hpp"

namespace zdr::client {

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
// context is not empty, context version 1, the context (taken by value: a
// caller that has its own copy moves it in). A failed body gives an empty
// request with the body's error.
[[nodiscard]] built_carrier_request wrap_carrier_request(const encoded_request& body,
                                                         const carrier_request_fields& fields,
                                                         chord::shared_request_context context);

template <std::uint16_t Code>
[[nodiscard]] built_carrier_request
build_carrier_request(const zdr::id& routing_key, const typename request_body_traits<Code>::input& input,
                      std::uint64_t index, const zdr::uuid& transaction, std::uint16_t flags,
                      const chord::node_info& node, std::uint8_t count, const chord::shared_request_context& context)
{
    carrier_request_fields f{routing_key, index, transaction, flags, node, count};
    return wrap_carrier_request(serialize_request_body<Code>(input), f, context);
}

// The instance used by the transaction state requests: an empty node block
// and the count byte 1.
template <std::uint16_t Code>
[[nodiscard]] built_carrier_request
build_carrier_request_for(const zdr::id& routing_key, const typename request_body_traits<Code>::input& input,
                          const chord::shared_request_context& context, std::uint64_t index,
                          const zdr::uuid& transaction, std::uint16_t flags)
{
    return build_carrier_request<Code>(routing_key, input, index, transaction, flags, chord::node_info{}, 1, context);
}

} // namespace zdr::client
