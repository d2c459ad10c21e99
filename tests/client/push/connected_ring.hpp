// A ring of three node doubles and a handle `h` opened and connected to it
// through the C API in SetUp, closed in TearDown: the set-up of the push
// tests that push into one ring for the whole test.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "tests/support/node/node_server.hpp"
#include "zdr/zdr_api.h"

namespace zdr::test {

class connected_ring : public ::testing::Test {
protected:
    connected_ring() : cluster{options()} {}

    static node::node_options options()
    {
        node::node_options o;
        o.count = 3;
        return o;
    }

    void SetUp() override
    {
        ASSERT_EQ(zdr_open(&h, 0), zdr_e_ok);
        ASSERT_EQ(zdr_option_set_timeout(h, 60000), zdr_e_ok);
        const std::string uri = cluster.uri();
        ASSERT_EQ(zdr_connect(h, uri.c_str()), zdr_e_ok);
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
