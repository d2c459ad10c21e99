// A ring of three node doubles on loopback and client handles connected to it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/node_ring.hpp"
#include "zdr/client/handle.hpp"

namespace zdr::test {

inline constexpr ring_options metadata_ring{.nodes = 3, .timeout_ms = 10000, .parallelism = 2};

inline client::handle_options handle_options_for_tests() { return ring_handle_options(metadata_ring); }

class three_nodes : public ::testing::Test {
protected:
    std::string uri() const { return ring.uri(); }

    // A connected handle of its own.
    std::unique_ptr<client::handle> connect()
    {
        zdr_error_t connected = zdr_e_ok;
        auto h = ring.connect(connected);
        EXPECT_EQ(connected, zdr_e_ok);
        return h;
    }

    // The double of the node that owns `key`.
    node::node_core& owner_of(const zdr::id& key) { return ring.core(ring.owner_of(key)); }

    node_ring ring{metadata_ring};
    node::node_cluster& cluster = ring.cluster();
};

} // namespace zdr::test
