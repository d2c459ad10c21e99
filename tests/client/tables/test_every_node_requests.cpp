// Table requests for every node: bodies, estimates and the walk that fills a
// grouping record's pending batch.
#include <random>

#include <gtest/gtest.h>

#include "tests/client/tables/bytes.hpp"
#include "zdr/client/tables/every_node_requests.hpp"
#include "zdr/query/distributed/condition_requests.hpp"

namespace {

using namespace zdr::client;
using namespace zdr::test::tables;

const std::string t = "t";
const std::string x = "x";

TEST(EveryNodeRequests, Bodies)
{
    const description_column cols[] = {{std::string_view{x.data(), 2}, 2, 7, std::nullopt},
                                       {std::string_view{x.data(), 2}, 5, 8, std::string_view{"s"}}};
    const table_block block{z(t), cols, {1, 2, 3}};
    const std::string table = "02 74 00 02 02 78 00 02 07 04 02 78 00 05 08 80 01 73 01 02 03";
    const time_range ranges[] = {{{-1, 0}, {2, 3}}};

    EXPECT_EQ(to_hex(build_erase_request({block, ranges}).payload),
              "8B 00 02 " + table + " 01 FF FF FF FF FF FF FF FF FF 01 00 02 03");
    EXPECT_EQ(to_hex(build_trim_request({block, {}}).payload), "93 00 02 " + table + " 00");
    const std::uint64_t words[] = {4};
    EXPECT_EQ(to_hex(build_drop_columns_request({block, words}).payload),
              "95 00 02 " + table + " 01 04 00 00 00 00 00 00 00");
    EXPECT_EQ(to_hex(build_analyze_request({block, {}, {}}).payload), "8F 00 02 " + table + " 00 00");
    const auto repair = build_repair_request({block, {}, 0x0102});
    EXPECT_EQ(to_hex(repair.payload), "BE 00 01 " + table + " 00 02 01");
    EXPECT_EQ(repair.payload_kind, 2u);
}

TEST(EveryNodeRequests, EstimatesBoundWhatIsWritten)
{
    std::mt19937_64 rng{7};
    for (int round = 0; round < 200; ++round) {
        std::vector<description_column> cols(rng() % 5);
        for (auto& c : cols) {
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
        EXPECT_NO_THROW((void)build_repair_request(r));
    }
}

zdr::chord::ring_vector ring_of(std::size_t n)
{
    zdr::chord::ring_vector ring;
    for (std::size_t i = 0; i < n; ++i) {
        auto node = [&](std::size_t k) {
            zdr::chord::node_info info;
            info.id = zdr::id_at_position(k % n + 1, n);
            info.endpoint = {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(2000 + k % n)};
            return info;
        };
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
        EXPECT_EQ(c.payload.data()[0], i < 9 ? 138 : 151);
        EXPECT_EQ(c.payload.data()[2], i < 9 ? 6 : 2);
    }
    ASSERT_FALSE(group_pending_requests(record).failed());
    EXPECT_TRUE(record.pending.requests.empty());
    ASSERT_EQ(record.groups.size(), 3u);
    for (const auto& g : record.groups) EXPECT_EQ(g.batch.requests.size(), 4u);

    routing::grouping_record one;
    one.ring = ring_of(1);
    ASSERT_EQ(add_trim_requests(one, r), zdr_e_ok);
    EXPECT_EQ(one.pending.requests.size(), 1u);

    routing::grouping_record empty;
    EXPECT_EQ(add_trim_requests(empty, r), zdr_e_unstable_cluster);
    EXPECT_TRUE(empty.pending.requests.empty());
    EXPECT_EQ(empty.payloads.size(), 1u);
}

} // namespace
