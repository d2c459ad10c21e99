// Nodes of the ring and arcs: a node with its two neighbours.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "zdr/util/id.hpp"

namespace zdr::chord {

using tcp_endpoint = boost::asio::ip::tcp::endpoint;

// A node of the ring. The empty node info has an all-zero id and the default
// endpoint (0.0.0.0, port 0).
struct node_info {
    zdr::id id{};
    tcp_endpoint endpoint{};

    friend bool operator==(const node_info&, const node_info&) = default;
};

// One node with its two neighbours; the node is responsible for the
// identifiers after its predecessor's up to and including its own.
struct arc {
    node_info predecessor;
    node_info node;
    node_info successor;

    friend bool operator==(const arc&, const arc&) = default;
};

} // namespace zdr::chord
