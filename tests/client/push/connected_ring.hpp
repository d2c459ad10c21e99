// A ring of three node doubles and a handle `h` opened and connected to it
// through the C API in SetUp, closed in TearDown: the set-up of the push
// tests that push into one ring for the whole test; its options and its
// opening of a handle serve tests that open handles of their own.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "tests/support/node/node_server.hpp"
#include "zdr/zdr_api.h"

namespace zdr::test {

// Options of a ring of three node doubles.
inline node::node_options three_nodes()
{
    node::node_options o;
    o.count = 3;
    return o;
}

// A handle opened and connected to `cluster` through the C API, each step
// checked; null where opening failed.
inline zdr_handle_t open_connected(const node::node_cluster& cluster)
{
    zdr_handle_t h = nullptr;
    EXPECT_EQ(zdr_open(&h, 0), zdr_e_ok);
    EXPECT_EQ(zdr_option_set_timeout(h, 60000), zdr_e_ok);
    const std::string uri = cluster.uri();
    EXPECT_EQ(zdr_connect(h, uri.c_str()), zdr_e_ok);
    return h;
}

class connected_ring : public ::testing::Test {
protected:
    connected_ring() : cluster{three_nodes()} {}

    void SetUp() override
    {
        h = open_connected(cluster);
        ASSERT_FALSE(HasFailure());
    }

    void TearDown() override
    {
        if (h != nullptr) {
            EXPECT_EQ(zdr_close(h), zdr_e_ok);
        }
    }

    node::node_cluster cluster;
    zdr_handle_t h = nullptr;
};

} // namespace zdr::test
