// Table requests for every node: bodies, estimates and the two shapes of the
// walk over the ring, the one that fills a grouping record's pending batch and
// the one that fills its groups.
#include <random>

#include <gtest/gtest.h>

#include "tests/client/tables/bytes.hpp"
#include "zdr/client/routing/every_node.hpp"
#include "zdr/client/tables/every_node_requests.hpp"
#include "zdr/query/distributed/condition_requests.hpp"

namespace {

using namespace zdr::client;
using zdr::query::add_table_read_requests;
using zdr::query::add_update_requests;
using zdr::query::table_read_request_record;
using namespace zdr::test::tables;

// The column descriptions below hold views into x, so it sits at namespace scope and outlives
// them. A view of length 2 covers the letter and the terminating zero that std::string guarantees
// after it, hence 02 78 00 in the expected bytes.
const std::string t = "t";
const std::string x = "x";

TEST(EveryNodeRequests, Bodies)
{
    // Both columns share a name, so their bytes differ in the other fields alone. The first ends
    // in a single 04 because it has no symbol table; the second ends in 80 and the length-prefixed
    // name 01 73, which carries no terminating zero.
    const description_column cols[] = {{std::string_view{x.data(), 2}, 2, 7, std::nullopt},
                                       {std::string_view{x.data(), 2}, 5, 8, std::string_view{"s"}}};
    const table_block block{z(t), cols, {1, 2, 3}};
    const std::string table = "02 74 00 02 02 78 00 02 07 04 02 78 00 05 08 80 01 73 01 02 03";
    // A negative number is written as its unsigned 64-bit value in groups of seven bits, so -1
    // takes nine FF bytes and a closing 01. The values 0, 2 and 3 follow in one byte apiece, after
    // the range count 01.
    const time_range ranges[] = {{{-1, 0}, {2, 3}}};

    // The request code leads the payload with its low byte first: 139 becomes 8B 00.
    EXPECT_EQ(to_hex(build_erase_request({block, ranges}).payload),
              "8B 00 02 " + table + " 01 FF FF FF FF FF FF FF FF FF 01 00 02 03");
    EXPECT_EQ(to_hex(build_trim_request({block, {}}).payload), "93 00 02 " + table + " 00");
    // These words have a fixed width of eight bytes, low byte first, unlike the variable-length
    // numbers of the table block: the count 01, then 04 and seven zeros.
    const std::uint64_t words[] = {4};
    EXPECT_EQ(to_hex(build_drop_columns_request({block, words}).payload),
              "95 00 02 " + table + " 01 04 00 00 00 00 00 00 00");
    // Two empty lists still leave their two zero counts in the body.
    EXPECT_EQ(to_hex(build_analyze_request({block, {}, {}}).payload), "8F 00 02 " + table + " 00 00");
    // The two halves of 0x0102 differ, so the bytes 02 01 after the empty range count fix the byte
    // order.
    const auto repair = build_repair_request({block, {}, 0x0102});
    EXPECT_EQ(to_hex(repair.payload), "BE 00 01 " + table + " 00 02 01");
    EXPECT_EQ(repair.payload_kind, 2u);
}

// An estimate may be larger than what the writer uses but not smaller, so the comparisons are
// one-sided.
TEST(EveryNodeRequests, EstimatesBoundWhatIsWritten)
{
    // A constant seed makes a failing round come back on the next run. The remainders below give 0
    // to 4 columns and 0 to 3 ranges or values, so empty lists are drawn as well.
    std::mt19937_64 rng{7};
    for (int round = 0; round < 200; ++round) {
        std::vector<description_column> cols(rng() % 5);
        for (auto& c : cols) {
            // All-ones numbers have the longest variable-length form, ten bytes, which pushes the
            // body towards its estimate.
            c = {"name", static_cast<std::uint8_t>(rng() % 6), ~0ull, std::nullopt};
            if (rng() % 2) c.symbol_table = "sym";
        }
        const table_block block{z(t), cols, {~0ull, ~0ull, ~0ull}};
        std::vector<time_range> ranges(rng() % 4, time_range{{-1, -1}, {-1, -1}});
        std::vector<std::uint64_t> values(rng() % 4, ~0ull);
        const analyze_request_record a{block, values, ranges};
        EXPECT_LE(measure_scratch([&](auto& w) { bodies::analyze(w, a); }), analyze_scratch(a));
        const drop_columns_request_record d{block, values};
        EXPECT_LE(measure_scratch([&](auto& w) { bodies::drop_columns(w, d); }), drop_columns_scratch(d));
        const repair_request_record r{block, ranges, 0xFFFF};
        EXPECT_LE(measure_scratch([&](auto& w) { bodies::repair(w, r); }), repair_scratch(r));
        // Measuring alone does not exercise the real builder, so the same record is also encoded
        // in full.
        EXPECT_NO_THROW((void)build_repair_request(r));
    }
}

// Builds a ring of n nodes in which an entry holds its predecessor, itself and its successor. With
// n of 0 the loop does not run, so the modulo by n is not reached and the ring is empty.
zdr::chord::ring_vector ring_of(std::size_t n)
{
    zdr::chord::ring_vector ring;
    for (std::size_t i = 0; i < n; ++i) {
        auto node = [&](std::size_t k) {
            zdr::chord::node_info info;
            // The remainder wraps neighbours around the ring, and positions start at 1. For n = 3,
            // the successor of entry 2 has k = 3, which wraps to position 1, the node of entry 0.
            info.id = zdr::id_at_position(k % n + 1, n);
            info.endpoint = {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(2000 + k % n)};
            return info;
        };
        // Adding n before subtracting 1 keeps the unsigned index from wrapping below zero at i =
        // 0.
        ring.push_back({node(i + n - 1), node(i), node(i + 1)});
    }
    return ring;
}

TEST(EveryNodeRequests, OneRequestPerNodeWithContinuingClientIds)
{
    routing::grouping_record record;
    record.ring = ring_of(3);
    const ranges_request_record r{{z(t), {}, {}}, {}};
    ASSERT_EQ(add_trim_requests(record, r), zdr_e_ok);
    ASSERT_EQ(add_trim_requests(record, r), zdr_e_ok); // a second table continues the ids
    ASSERT_EQ(record.pending.requests.size(), 6u);
    EXPECT_EQ(record.pending.names.size(), 6u);
    EXPECT_EQ(record.payloads.size(), 2u);
    // Three nodes and two calls give six requests: i % 3 picks the node and i / 3 the call.
    // Request 4 goes to node 1 with the second payload. Comparing data pointers shows that the
    // nodes share one buffer instead of holding copies.
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& c = record.pending.requests[i];
        EXPECT_EQ(c.index, i);
        EXPECT_EQ(c.flags, every_node_table_flags);
        EXPECT_EQ(c.id, record.ring[i % 3].node.id);
        EXPECT_EQ(c.payload.data(), record.payloads[i / 3]->data());
    }

    // The condition-carrying requests take the same walk and continue the ids.
    ASSERT_EQ(add_update_requests(record, {{z(t), {}, {}}, {}, true, nullptr, {}}), zdr_e_ok);
    table_read_request_record read;
    read.table = {z(t), {}, {}};
    ASSERT_EQ(add_table_read_requests(record, read), zdr_e_ok);
    ASSERT_EQ(record.pending.requests.size(), 12u);
    for (std::size_t i = 6; i < 12; ++i) {
        const auto& c = record.pending.requests[i];
        EXPECT_EQ(c.index, i);
        EXPECT_EQ(c.id, record.ring[i % 3].node.id);
        // Byte 0 is the low byte of the request code and byte 2 the first one after the code.
        // Requests 6 to 8 come from the update call, 9 to 11 from the table read.
        EXPECT_EQ(c.payload.data()[0], i < 9 ? 138 : 151);
        EXPECT_EQ(c.payload.data()[2], i < 9 ? 6 : 2);
    }
    // Grouping empties the pending batch and sorts its requests by node: 12 requests from four
    // calls over three nodes leave 4 in a group.
    ASSERT_FALSE(group_pending_requests(record).failed());
    EXPECT_TRUE(record.pending.requests.empty());
    ASSERT_EQ(record.groups.size(), 3u);
    for (const auto& g : record.groups) EXPECT_EQ(g.batch.requests.size(), 4u);

    // In a ring of one, predecessor and successor are the node itself, and it must still get a
    // single request.
    routing::grouping_record one;
    one.ring = ring_of(1);
    ASSERT_EQ(add_trim_requests(one, r), zdr_e_ok);
    EXPECT_EQ(one.pending.requests.size(), 1u);

    routing::grouping_record empty;
    EXPECT_EQ(add_trim_requests(empty, r), zdr_e_unstable_cluster);
    EXPECT_TRUE(empty.pending.requests.empty());
    // With an empty ring the call fails, yet its payload stays in the record. A caller cannot take
    // a failure to mean that the record is unchanged.
    EXPECT_EQ(empty.payloads.size(), 1u);
}

TEST(EveryNodeRequests, TaggedRequestsCarryTheirTagOnEveryNode)
{
    // Two reads tagged with their positions 7 and 2, between numbered requests
    // that keep their own counter: the tags leave the counter alone.
    routing::grouping_record record;
    record.ring = ring_of(3);
    const ranges_request_record r{{z(t), {}, {}}, {}};
    // The counter is passed by reference and moves by one per node in the two numbered calls: 10
    // to 13, then 13 to 16.
    std::uint64_t counter = 10;
    ASSERT_EQ(add_to_every_node(record, build_trim_request(r), counter), zdr_e_ok);
    ASSERT_EQ(add_tagged_to_every_node(record, build_trim_request(r), 7), zdr_e_ok);
    ASSERT_EQ(add_tagged_to_every_node(record, build_trim_request(r), 2), zdr_e_ok);
    ASSERT_EQ(add_to_every_node(record, build_trim_request(r), counter), zdr_e_ok);
    EXPECT_EQ(counter, 16u);
    // Tags repeat across nodes, so an index need not be unique within the pending batch.
    const std::uint64_t indexes[] = {10, 11, 12, 7, 7, 7, 2, 2, 2, 13, 14, 15};
    ASSERT_EQ(record.pending.requests.size(), std::size(indexes));
    ASSERT_EQ(record.payloads.size(), 4u);
    for (std::size_t i = 0; i < std::size(indexes); ++i) {
        SCOPED_TRACE(i);
        const auto& c = record.pending.requests[i];
        EXPECT_EQ(c.index, indexes[i]);
        EXPECT_EQ(c.flags, 0x38);
        EXPECT_EQ(c.id, record.ring[i % 3].node.id);
        EXPECT_EQ(c.payload.data(), record.payloads[i / 3]->data());
    }
    // Each node's group holds its requests in the order they were added.
    ASSERT_FALSE(group_pending_requests(record).failed());
    ASSERT_EQ(record.groups.size(), 3u);
    std::size_t n = 0;
    for (const auto& g : record.groups) {
        std::vector<std::uint64_t> got;
        for (const auto& c : g.batch.requests) got.push_back(c.index);
        // Node 1, for instance, gets 11, 7, 2 and 14: its own place in the two numbered walks,
        // with the shared tags between them.
        EXPECT_EQ(got, (std::vector<std::uint64_t>{10 + n, 7, 2, 13 + n})) << "node " << n;
        ++n;
    }

    routing::grouping_record empty;
    EXPECT_EQ(add_tagged_to_every_node(empty, build_trim_request(r), 7), zdr_e_unstable_cluster);
    EXPECT_TRUE(empty.pending.requests.empty());
    EXPECT_EQ(empty.payloads.size(), 1u);

    // A request that failed to encode is turned away before its payload is stored, so both lists
    // stay empty here, unlike with the empty ring above.
    encoded_request failed;
    failed.error = make_error_code(boost::system::errc::invalid_argument);
    routing::grouping_record refused;
    refused.ring = ring_of(3);
    EXPECT_NE(add_tagged_to_every_node(refused, failed, 7), zdr_e_ok);
    EXPECT_TRUE(refused.pending.requests.empty());
    EXPECT_TRUE(refused.payloads.empty());
}

TEST(EveryNodeGroups, OneGroupPerNodeNumberedInWalkOrder)
{
    // Groups are kept sorted by node id, so the client ids show the order in
    // which the walk met the nodes: ascending id, from the counter's value.
    routing::grouping_record record;
    record.ring = ring_of(4);
    record.context = zdr::uuid{1, 2};
    const ranges_request_record r{{z(t), {}, {}}, {}};
    std::uint64_t counter = 5;
    // This walk fills the groups directly and leaves the pending batch untouched; the single
    // payload is shared by the four groups. The counter runs from 5 to 9.
    ASSERT_EQ(group_on_every_node(record, build_trim_request(r), counter, 0x02), zdr_e_ok);
    EXPECT_EQ(counter, 9u);
    EXPECT_EQ(record.payloads.size(), 1u);
    EXPECT_TRUE(record.pending.requests.empty());
    ASSERT_EQ(record.groups.size(), 4u);
    std::size_t n = 0;
    for (const auto& g : record.groups) {
        SCOPED_TRACE(n);
        EXPECT_EQ(g.node, record.ring[n].node.id);
        ASSERT_EQ(g.batch.requests.size(), 1u);
        ASSERT_EQ(g.batch.names.size(), 1u);
        const auto& c = g.batch.requests.front();
        EXPECT_EQ(c.index, 5 + n);
        EXPECT_EQ(c.flags, 0x0A); // the caller's 0x02 and the every-node 0x08
        EXPECT_EQ(c.id, g.node);
        EXPECT_EQ(c.uuid, record.context);
        EXPECT_EQ(c.payload.data(), record.payloads.front()->data());
        ++n;
    }

    routing::grouping_record empty;
    EXPECT_EQ(group_on_every_node(empty, build_trim_request(r), counter, 0), zdr_e_unstable_cluster);
    EXPECT_TRUE(empty.groups.empty());
}

TEST(EveryNodeGroups, AFailingFillEndsTheWalkWithItsCode)
{
    routing::grouping_record record;
    record.ring = ring_of(4);
    std::vector<zdr::id> met;
    const zdr_error_t code =
        fill_node_groups(record, [&](routing::node_group& group, const zdr::chord::node_info& node) {
            // The id is recorded before the failure is returned, so the list also names the node
            // whose fill fails.
            met.push_back(node.id);
            if (met.size() == 3) return zdr_e_invalid_argument;
            group.batch.names.emplace_back();
            group.batch.names.emplace_back(); // a fill may give a node several requests
            return zdr_e_ok;
        });
    EXPECT_EQ(code, zdr_e_invalid_argument);
    EXPECT_EQ(met, (std::vector<zdr::id>{record.ring[0].node.id, record.ring[1].node.id, record.ring[2].node.id}));
    // The failing node's group was made before its fill ran; the fourth never.
    ASSERT_EQ(record.groups.size(), 3u);
    std::vector<std::size_t> names;
    for (const auto& g : record.groups) names.push_back(g.batch.names.size());
    // Nothing is rolled back: the first two groups keep their two names, and the third stays
    // behind empty.
    EXPECT_EQ(names, (std::vector<std::size_t>{2, 2, 0}));
}

} // namespace
