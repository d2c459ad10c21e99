// Shared set-up of the network tests: credentials known to the node double,
// the client side's security context, and clients made directly.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "tests/support/node/node_server.hpp"
#include "zdr/network/client.hpp"
#include "zdr/network/security_context.hpp"

namespace zdr::test {

// The client side of test_credentials.
struct client_keys {
    network::security_context security;
    // Stays empty with the default constructor, which sets no credentials either.
    std::vector<std::uint8_t> cluster_public_key;

    client_keys() { (void)security.generate_key_exchange_pair(); }
    // Delegates first, so the key exchange pair exists before the credentials are added.
    explicit client_keys(const node::test_credentials& c) : client_keys()
    {
        (void)security.set_user_credentials(c.user_name, c.user_secret_key.data(), c.user_secret_key.size());
        cluster_public_key.assign(c.cluster_public_key.begin(), c.cluster_public_key.end());
    }
};

struct client_options {
    std::int64_t timeout_ms = 5000;
    std::uint8_t body_mode = network::client::body_mode_none;
    std::uint8_t sealing = 0;
    std::uint64_t max_input_size = network::default_max_input_size;
};

// The one max_input_size option fills both size limits of the client.
inline std::shared_ptr<network::client::client> make_client(boost::asio::io_context& io,
                                                            const network::tcp_endpoint& endpoint,
                                                            const client_keys& keys, client_options o = {})
{
    return std::make_shared<network::client::client>(io, endpoint, o.timeout_ms, o.body_mode, o.max_input_size,
                                                     o.max_input_size, o.sealing, keys.security,
                                                     keys.cluster_public_key, "test");
}

// A carrier request of the double's echo operation around `data`.
struct echo_request {
    // request.payload is made from this vector's pointer, so the vector must not be resized while
    // the request is in use. A copied echo_request would still refer to the bytes of its source.
    std::vector<std::uint8_t> payload;
    chord::chord_carrier_request request;

    echo_request(const zdr::id& routing, std::size_t size)
    {
        // Three bytes precede the data: the operation code, low byte first, and a zero left by
        // resize(). Code 0x1234 would be stored as 0x34, 0x12, 0x00.
        payload.resize(3 + size);
        payload[0] = static_cast<std::uint8_t>(node::echo_operation & 0xFF);
        payload[1] = static_cast<std::uint8_t>(node::echo_operation >> 8);
        // The shifted term changes the pattern every 512 bytes: index 0 gives 0, while index 512
        // gives 0 ^ 1 = 1. Misplaced blocks therefore show up in a comparison.
        for (std::size_t i = 0; i < size; ++i) payload[3 + i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
        request.id = routing;
        request.count = 1;
        request.payload_kind = 2;
        request.payload = zdr::slice{payload.data(), payload.size()};
    }
    // Skips the three leading bytes. The view is valid as long as this object's payload is.
    [[nodiscard]] std::span<const std::uint8_t> data() const { return {payload.data() + 3, payload.size() - 3}; }
};

} // namespace zdr::test
