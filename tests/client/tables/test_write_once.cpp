// A write is sent once: a table creation whose answer arrives after the
// time-out is not sent again, since a second attempt would find the table
// the first one made and answer "already exists" for a creation that worked.
#include <atomic>
#include <chrono>
#include <variant>

#include <gtest/gtest.h>

#include "tests/client/tables/cluster_fixture.hpp"
#include "zdr/client/tables/table_operations.hpp"

namespace zdr::test::tables {
namespace {

constexpr int create_table_operation = 110;

[[nodiscard]] bool is_creation(const chord::chord_message& m)
{
    const auto* r = std::get_if<chord::chord_carrier_request>(&m);
    return r != nullptr && r->payload.size() >= 2 &&
           (r->payload.data()[0] | (r->payload.data()[1] << 8)) == create_table_operation;
}

class WriteOnce : public three_nodes {};

TEST_F(WriteOnce, CreationAnsweredAfterTheTimeOutIsNotSentAgain)
{
    ASSERT_EQ(h->set_timeout(1000), zdr_e_ok);
    std::atomic<int> creations{0};
    for (std::size_t i = 0; i < cluster->size(); ++i)
        cluster->node(i).set_request_hook([&](const chord::chord_message& m) {
            node::request_fault f;
            // Only the first creation is answered late: a repeat would be
            // answered at once with the node's "already exists".
            if (is_creation(m) && creations.fetch_add(1) == 0) {
                f.action = node::reply_action::respond_late;
                f.delay = std::chrono::milliseconds{3000};
            }
            return f;
        });

    client::create_table_arguments a;
    a.name = "late";
    a.shard_size = 1000;
    const zdr_error_t code = client::create_table_on_ring(*h, a);

    EXPECT_EQ(creations.load(), 1);
    EXPECT_EQ(code, zdr_e_timeout);
    EXPECT_TRUE(core(owner_of("late")).state<node::table_store>().copy("late").has_value());
}

} // namespace
} // namespace zdr::test::tables
