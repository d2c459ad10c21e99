// A handle connected to a ring of node doubles on loopback.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node/node_core.hpp"
#include "tests/support/node/node_server.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/network/endpoint.hpp"

namespace zdr::client::routing_test {

inline handle_options quick_options(std::int64_t timeout_ms = 5000)
{
    handle_options o;
    o.client_max_parallelism = 3;
    o.timeout_ms = timeout_ms;
    return o;
}

class ring_of_nodes : public ::testing::Test {
protected:
    explicit ring_of_nodes(std::size_t count = 3, std::int64_t timeout_ms = 5000) : count_{count}, timeout_{timeout_ms}
    {}

    void SetUp() override
    {
        test::node::node_options o;
        o.count = count_;
        cluster = std::make_unique<test::node::node_cluster>(o);
        h = std::make_unique<handle>(quick_options(timeout_));
        ASSERT_EQ(h->connect(cluster->uri().c_str()), zdr_e_ok);
    }

    void TearDown() override
    {
        h.reset();
        cluster.reset();
    }

    // The index of the node responsible for `key` in the double's ring.
    std::size_t owner_of(const zdr::id& key) const
    {
        for (std::size_t i = 0; i < cluster->size(); ++i)
            if (cluster->node(i).core().owns(key)) return i;
        return cluster->size();
    }

    // A name whose node is `node`.
    std::string name_on(std::size_t node, const std::string& stem) const
    {
        for (int i = 0;; ++i) {
            std::string name = stem + std::to_string(i);
            if (owner_of(zdr::id_of_name(name)) == node) return name;
        }
    }

    std::size_t count_;
    std::int64_t timeout_;
    std::unique_ptr<test::node::node_cluster> cluster;
    std::unique_ptr<handle> h;
};

} // namespace zdr::client::routing_test
