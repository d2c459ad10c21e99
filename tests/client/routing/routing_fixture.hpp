// A handle connected to a ring of node doubles on loopback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/node_ring.hpp"
#include "zdr/client/handle.hpp"

namespace zdr::client::routing_test {

inline handle_options quick_options(std::int64_t timeout_ms = 5000)
{
    return test::ring_handle_options({.nodes = 3, .timeout_ms = timeout_ms, .parallelism = 3});
}

class ring_of_nodes : public test::ring_test {
protected:
    explicit ring_of_nodes(std::size_t count = 3, std::int64_t timeout_ms = 5000)
        : ring_test{{.nodes = count, .timeout_ms = timeout_ms, .parallelism = 3}}
    {}

    // The index of the node responsible for `key` in the double's ring.
    std::size_t owner_of(const zdr::id& key) const { return ring->owner_of(key); }

    // A name whose node is `node`.
    std::string name_on(std::size_t node, const std::string& stem) const { return ring->name_on(node, stem); }
};

} // namespace zdr::client::routing_test
