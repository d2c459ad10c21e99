// A ring of three node doubles on loopback and client handles connected to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node/node_server.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/network/endpoint.hpp"

namespace zdr::test {

inline client::handle_options handle_options_for_tests()
{
    client::handle_options o;
    o.client_max_parallelism = 2;
    o.timeout_ms = 10000;
    return o;
}

class three_nodes : public ::testing::Test {
protected:
    three_nodes() : cluster{options()} {}

    static node::node_options options()
    {
        node::node_options o;
        o.count = 3;
        return o;
    }

    std::string uri() const { return cluster.uri(); }

    // A connected handle of its own.
    std::unique_ptr<client::handle> connect()
    {
        auto h = std::make_unique<client::handle>(handle_options_for_tests());
        EXPECT_EQ(h->connect(uri().c_str()), zdr_e_ok);
        return h;
    }

    // The double of the node that owns `key`.
    node::node_core& owner_of(const zdr::id& key)
    {
        const auto owner = cluster.node(0).core().successor_of(key).node.id;
        for (std::size_t i = 0; i < cluster.size(); ++i)
            if (cluster.node(i).core().self().node.id == owner) return cluster.node(i).core();
        return cluster.node(0).core();
    }

    node::node_cluster cluster;
};

} // namespace zdr::test
