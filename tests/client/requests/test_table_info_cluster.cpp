// Table information through the handle's table cache, against node doubles;
// the description request; replica choice weights.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client/requests/cluster_fixture.hpp"
#include "tests/support/node/table_store.hpp"
#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/metadata/table_info.hpp"
#include "zdr/client/requests/table_description.hpp"
#include "zdr/client/routing/node_batches.hpp"
#include "zdr/client/routing/replica_choice.hpp"

namespace {

using namespace zdr;

// A connected ring of three nodes with one table, "quotes", stored on the node that owns its name.
// The tests tell a cached answer from a fetched one by counting that node's requests.
struct table_information : ::testing::Test {
    test::cluster_fixture f{3};
    const named_id table = make_entry_id("quotes");

    void SetUp() override
    {
        ASSERT_EQ(f.connected(), zdr_e_ok);
        test::node::table t;
        t.name = table.name;
        t.columns = {{"price", test::node::column_type::double_value, 0, ""},
                     {"side", test::node::column_type::symbol, 1, "sides"}};
        t.shard_size_ms = 300000;
        t.ttl = 7;
        // The table is created directly in the core of the owning node, because that is where the
        // client will ask for it. On another node it would not be found.
        ASSERT_FALSE(test::node::create_table(f.cluster().node(f.owner(table.id)).core(), t));
    }

    // Counts everything the owning node has been asked so far, not only table requests. Tests take
    // a value first and compare differences.
    std::size_t table_requests() { return f.cluster().node(f.owner(table.id)).requests(); }
};

// The steps share one cache and build on each other, so the expected counts rise through the test:
// 1 for the first fetch, 2 when the cache is bypassed, 3 after the table is forgotten.
TEST_F(table_information, ColumnsComeFromTheNodeThenFromTheCache)
{
    const std::size_t before = table_requests();
    const client::columns_result first = client::get_table_columns(f.handle(), table, true);
    ASSERT_EQ(first.code, zdr_e_ok);
    EXPECT_EQ(first.metadata.shard_size, 300000u);
    EXPECT_EQ(first.metadata.ttl, 7u);
    ASSERT_EQ(first.metadata.columns.size(), 2u);
    EXPECT_EQ(client::bare_column_name(first.metadata.columns[1].name), "side");
    EXPECT_EQ(first.metadata.columns[1].symbol_table, "sides");
    EXPECT_EQ(table_requests(), before + 1);

    (void)client::get_table_columns(f.handle(), table, true);
    EXPECT_EQ(table_requests(), before + 1) << "answered from the cache";
    (void)client::get_table_columns(f.handle(), table, false);
    EXPECT_EQ(table_requests(), before + 2) << "use_cache clear always asks";

    const client::column_result side = client::get_column_info(f.handle(), table, "side");
    EXPECT_EQ(side.code, zdr_e_ok);
    EXPECT_EQ(side.type, 5);
    EXPECT_EQ(side.index, 1u);
    EXPECT_EQ(side.symbol_table, std::optional<std::string>{"sides"});
    EXPECT_EQ(side.shard_size, 300000u);
    const client::column_result none = client::get_column_info(f.handle(), table, "volume");
    // A column that isn't in the table is reported from the cached columns as well. The request
    // count below stays the same for both lookups, so a wrong name costs no call to the node.
    EXPECT_EQ(none.code, zdr_e_column_not_found);
    EXPECT_EQ(none.type, -1);
    EXPECT_EQ(table_requests(), before + 2);

    EXPECT_EQ(client::forget_table(f.handle(), table), zdr_e_ok);
    (void)client::get_column_info(f.handle(), table, "price");
    EXPECT_EQ(table_requests(), before + 3) << "a forgotten table is fetched again";
}

TEST_F(table_information, AMissingTableIsNotCached)
{
    const named_id missing = make_entry_id("no such table");
    const client::columns_result r = client::get_table_columns(f.handle(), missing, true);
    EXPECT_EQ(r.code, zdr_e_alias_not_found);
    EXPECT_TRUE(r.metadata.columns.empty());
    // A failed fetch must leave no entry behind. If it did, a table created later under this name
    // would stay hidden from callers that use the cache.
    EXPECT_EQ(f.handle().extension<client::table_cache_storage>().find(missing.id, false), nullptr);
}

// Asks twice for the same table, once by the plain name and once by the name with its zero byte,
// and expects the same request body from both.
TEST_F(table_information, DescriptionRequestsGoToTheTablesNodeAsGiven)
{
    auto record = std::make_shared<client::routing::grouping_record>();
    // The ring has to be in the record before the first request, since the requests are grouped by
    // the node that owns each id on this ring.
    record->ring = f.handle().cluster().ring_copy();
    ASSERT_EQ(client::table_description_request(client::wire_name{"quotes"}, 5, *record), zdr_e_ok);
    // The explicit length 7 keeps the zero byte in the view; built from the literal alone, the
    // view would end before it. The zero must not be added a second time.
    ASSERT_EQ(client::table_description_request(client::wire_name{std::string_view{"quotes\0", 7}}, 6, *record),
              zdr_e_ok);
    ASSERT_EQ(record->groups.size(), 1u) << "one node owns the table's entry";
    const auto& batch = record->groups.begin()->batch;
    ASSERT_EQ(batch.requests.size(), 2u);
    // The record keeps one payload for each request, although both requests went into one batch.
    EXPECT_EQ(record->payloads.size(), 2u);
    // Operation 117 (u16), format 2, the name and its zero byte as one byte run.
    const std::vector<std::uint8_t> body{0x75, 0x00, 0x02, 0x07, 'q', 'u', 'o', 't', 'e', 's', 0x00};
    for (std::size_t i = 0; i < 2; ++i) {
        // The batch lists the bare name for both requests; the zero byte shows up only in the
        // body, where the length is 7 for six letters.
        EXPECT_EQ(batch.names[i], "quotes");
        EXPECT_EQ(batch.requests[i].index, 5 + i);
        EXPECT_EQ(batch.requests[i].id, table.id);
        EXPECT_EQ(std::vector<std::uint8_t>(batch.requests[i].payload.bytes().begin(),
                                            batch.requests[i].payload.bytes().end()),
                  body);
    }
}

// In the IPv4 rows the weight grows with the leading bytes two addresses share: none gives 1, one
// gives 8, two give 27 and three give 64, which is (n + 1) cubed. The same address gets 625, well
// above the 125 that rule would give.
TEST(ReplicaChoice, Weights)
{
    using boost::asio::ip::make_address;
    const auto src = make_address("10.1.2.3");
    EXPECT_EQ(client::closeness_weight(make_address("10.1.2.4"), src), 64u);
    EXPECT_EQ(client::closeness_weight(make_address("10.1.9.9"), src), 27u);
    EXPECT_EQ(client::closeness_weight(make_address("10.7.9.9"), src), 8u);
    EXPECT_EQ(client::closeness_weight(make_address("192.168.0.1"), src), 1u);
    EXPECT_EQ(client::closeness_weight(make_address("10.1.2.3"), src), 625u);
    // An IPv6 address on either side gives 0, so it never adds to the range a draw is taken from.
    EXPECT_EQ(client::closeness_weight(make_address("::1"), src), 0u);
    EXPECT_EQ(client::closeness_weight(make_address("10.1.2.3"), make_address("::1")), 0u);

    client::replica_candidates c;
    c.count = 3;
    // The weights add up to 92 and cut the draws into stretches: 0 to 63 picks the first node, 64
    // to 90 the second and 91 the third. The checks below sit on these edges.
    c.weights = {64, 27, 1, 0, 0};
    // Each candidate gets its own id, 1 to 3, so that the picked one can be recognized.
    for (std::size_t i = 0; i < 3; ++i) c.nodes[i].id.words[0] = i + 1;
    EXPECT_EQ(client::pick_replica(c, 0).id.words[0], 1u);
    EXPECT_EQ(client::pick_replica(c, 63).id.words[0], 1u);
    EXPECT_EQ(client::pick_replica(c, 64).id.words[0], 2u);
    EXPECT_EQ(client::pick_replica(c, 91).id.words[0], 3u);
}

TEST(ReplicaChoice, CandidatesWalkTheRingUpToTheReplicationFactor)
{
    test::cluster_fixture f{3};
    ASSERT_EQ(f.connected(), zdr_e_ok);
    client::replica_candidates c;
    const zdr::id key = id_of_name("replicated");
    ASSERT_FALSE(client::collect_replica_candidates(f.handle(), key, false, false, c));
    EXPECT_EQ(c.count, 1u) << "replication factor 1";
    EXPECT_EQ(c.nodes[0], f.cluster().ring()[f.owner(key)].node);
    chord::node_info chosen;
    // With a single candidate the choice has no room to vary, so the result can be compared
    // directly. A higher replication factor would need a different check.
    ASSERT_FALSE(client::choose_replica(f.handle(), key, false, chosen, false));
    EXPECT_EQ(chosen, c.nodes[0]);
}

} // namespace
