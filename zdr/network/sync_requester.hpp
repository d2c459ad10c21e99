// zdr::network::sync_requester: one request to one node, answered on the
// calling thread.
//
// send takes a client from the broker's "sync" pool, connects it when needed
// (with the handshake), writes the request frame, reads the reply frame and
// decodes it into the caller's message, every blocking step bounded by the
// client's time-out. A request on a client that was already connected and
// failed with an error a fresh connection may cure (is_final_error) is sent
// once more on the same client after a reconnect. A client that served the
// request goes back to the pool; any failure drops it.
//
// Parameter requests (operation 23) ask a node for a cluster parameter:
//
//   payload  u16 23, u8 0, u8 kind (2 replication factor, 3 buffer maximum
//            size, 5 profiling setting)
//
// carried by a carrier request with the node's id as routing key, index 0,
// no transaction, flags 0, count 1 and payload kind 2; the value is the
// 64-bit value of the carrier reply's result.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "zdr/chord/messages.hpp"
#include "zdr/network/client.hpp"
#include "zdr/network/client_broker.hpp"

namespace zdr::network {

inline constexpr std::uint16_t parameter_operation = 23;
inline constexpr std::uint8_t parameter_replication_factor = 2;
inline constexpr std::uint8_t parameter_buffer_max_size = 3;
inline constexpr std::uint8_t parameter_profiling = 5;

class sync_requester {
public:
    explicit sync_requester(client_broker& broker) noexcept : broker_{broker} {}

    // `label` names the request in log lines and the pool's statistics.
    [[nodiscard]] client::request_result send(const tcp_endpoint& endpoint, const char* label,
                                              const chord::chord_message& request, chord::chord_message& reply);

    // send in two halves, so that the calling thread works while the node
    // answers: start writes the request (connecting when needed), finish
    // reads the reply, with send's rules (the one fresh try included) and
    // its outcome. A started request is finished or abandoned: abandon
    // drops its client, whose reply is never read.
    struct started_request {
        std::shared_ptr<client::client> client;
        bool was_connected = false;
        error_code error; // of the pool or the write
    };
    [[nodiscard]] started_request start(const tcp_endpoint& endpoint, const char* label,
                                        const chord::chord_message& request);
    [[nodiscard]] client::request_result finish(started_request& started, const tcp_endpoint& endpoint,
                                                const chord::chord_message& request, chord::chord_message& reply);
    void abandon(started_request& started);

    // The node's arc; any other reply is chord error 4.
    [[nodiscard]] error_code ping(const tcp_endpoint& endpoint, chord::arc& out);
    [[nodiscard]] std::pair<std::uint64_t, error_code> get_parameter(const chord::node_info& node, std::uint8_t kind);
    // A value outside 1 to 4 is logged and becomes 1.
    [[nodiscard]] error_code get_replication_factor(const chord::node_info& node, std::uint32_t& out);
    [[nodiscard]] error_code get_buffer_max_size(const chord::node_info& node, std::uint64_t& out);
    [[nodiscard]] error_code get_profiling(const chord::node_info& node, bool& out);

    // The local endpoint of the connection that served the last successful request.
    [[nodiscard]] tcp_endpoint local_endpoint() const;

private:
    client_broker& broker_;
    mutable std::mutex local_lock_;
    tcp_endpoint local_;
};

} // namespace zdr::network
