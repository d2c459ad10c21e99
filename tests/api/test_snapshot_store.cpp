// The feed handler's snapshot store over an opaque handle: the handle check
// and the last error of the C entry points, and no exception out of the call.
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/node/node_server.hpp"
#include "zdr/api/snapshot_store.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/finance/crypto/coinbase/execution_engine.hpp"
#include "zdr/zdr_api.h"

namespace {

class snapshot_store_call : public ::testing::Test {
protected:
    void SetUp() override
    {
        cluster = std::make_unique<zdr::test::node::node_cluster>(zdr::test::node::node_options{});
        ASSERT_EQ(zdr_open(&h, 0), zdr_e_ok);
        ASSERT_EQ(zdr_connect(h, cluster->uri().c_str()), zdr_e_ok);
    }
    void TearDown() override
    {
        if (h != nullptr) {
            EXPECT_EQ(zdr_close(h), zdr_e_ok);
        }
        cluster.reset();
    }

    std::unique_ptr<zdr::test::node::node_cluster> cluster;
    zdr_handle_t h = nullptr;
    zdr::finance::coinbase::execution_engine engine;
    const zdr::timespec t{1457776000, 5};
};

TEST_F(snapshot_store_call, a_handle_that_is_not_live_is_refused)
{
    alignas(16) std::uint8_t fake[64] = {};
    for (zdr_handle_t bad : {zdr_handle_t{nullptr}, reinterpret_cast<zdr_handle_t>(fake)})
        EXPECT_EQ(zdr::api::store_snapshot(bad, engine, "BTC-USD", t, true), zdr_e_invalid_handle);
}

TEST_F(snapshot_store_call, outcome_becomes_the_handles_last_error)
{
    ASSERT_EQ(zdr::api::store_snapshot(h, engine, "BTC-USD", t, true), zdr_e_ok);
    EXPECT_EQ(h->last_error(), std::make_pair(zdr_e_ok, std::string{}));

    // Without `always` the existing snapshot of that time stays: "already
    // exists", returned and stored under the call's name.
    const zdr_error_t refused = zdr::api::store_snapshot(h, engine, "BTC-USD", t, false);
    const auto [code, message] = h->last_error();
    EXPECT_EQ(static_cast<std::uint32_t>(refused), 0xb1000009u);
    EXPECT_EQ(code, refused);
    EXPECT_EQ(message.rfind("at store_snapshot: ", 0), 0u) << message;

    // A later success clears it again.
    EXPECT_EQ(zdr::api::store_snapshot(h, engine, "BTC-USD", t, true), zdr_e_ok);
    EXPECT_EQ(h->last_error(), std::make_pair(zdr_e_ok, std::string{}));
}

} // namespace
