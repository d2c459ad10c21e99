// Snapshots stored in and restored from a ring of three node doubles through
// a client handle.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tests/support/node/node_server.hpp"
#include "tests/support/node_ring.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/finance/crypto/coinbase/handle_snapshot_store.hpp"
#include "zdr/finance/crypto/coinbase/names.hpp"
#include "zdr/network/endpoint.hpp"

namespace zdr::finance::coinbase {
namespace {

// A false error code means success here. assign replaces the buffer on each callback, so the
// result is whatever bytes serialize hands over last, and an engine that fails to serialize still
// returns a body after the recorded failure.
std::vector<std::uint8_t> body_of(const execution_engine& e)
{
    std::vector<std::uint8_t> body;
    EXPECT_FALSE(e.serialize([&](std::span<const std::uint8_t> b) {
        body.assign(b.begin(), b.end());
        return boost::system::error_code{};
    }));
    return body;
}

class ClusterSnapshots : public zdr::test::ring_test {
protected:
    ClusterSnapshots() : ring_test{{.nodes = 3, .timeout_ms = 5000, .parallelism = 0}} {}
};

TEST_F(ClusterSnapshots, RecordedBookRoundTripsThroughTheRing)
{
    handle_snapshot_store store{*h};
    execution_engine e;
    ASSERT_TRUE(e.load_snapshot({1457776000, 0}, test::recorded_book()));
    ASSERT_EQ(e.bids.size(), 3055u);

    // Two snapshots a day apart: the search finds the later one, restored whole.
    const zdr::timespec first{1457776000, 5};
    // 1457776000 + 86400 = 1457862400, which falls on 13 March 2016. Both times lie in one month,
    // as the month listing at the end needs.
    const zdr::timespec second{1457776000 + 86400, 7};
    execution_engine older;
    // A sequence of its own tells this otherwise default engine apart from the recorded book when
    // a snapshot is read back.
    older.sequence = 1;
    ASSERT_FALSE(store_snapshot(store, older, "BTC-USD", first, true));
    ASSERT_FALSE(store_snapshot(store, e, "BTC-USD", second, true));
    // Without `always` an existing snapshot stays.
    EXPECT_TRUE(store_snapshot(store, older, "BTC-USD", second, false));

    // The bound lies 60 seconds past the later snapshot, so both qualify and the newer one has to
    // win.
    const snapshot_ref ref = find_latest_snapshot(store, "BTC-USD", {second.tv_sec + 60, 0});
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(ref.name, snapshot_key("BTC-USD", second));

    execution_engine back;
    ASSERT_FALSE(restore_snapshot(store, back, ref));
    EXPECT_EQ(back.sequence, e.sequence);
    EXPECT_EQ(back.order_counts(), e.order_counts());
    // Equal bodies also prove that the refused store above left the recorded book in place.
    EXPECT_EQ(body_of(back), body_of(e));

    // The two times are exactly those of the stored snapshots, so a count of 2 needs both ends
    // included.
    const snapshot_list month = list_month_snapshots(store, "BTC-USD", 2016, 3, {first, second});
    EXPECT_EQ(month.size(), 2u);
}

TEST_F(ClusterSnapshots, MissingSnapshotIsNotFound)
{
    handle_snapshot_store store{*h};
    EXPECT_TRUE(find_latest_snapshot(store, "ETH-USD", {1457776000, 0}).empty());
    // The reference is built by hand from a key nothing was stored under, so restore itself has to
    // report the absence.
    snapshot_ref missing;
    missing.name = snapshot_key("ETH-USD", {1457776000, 0});
    execution_engine engine;
    EXPECT_TRUE(restore_snapshot(store, engine, missing));
}

} // namespace
} // namespace zdr::finance::coinbase
