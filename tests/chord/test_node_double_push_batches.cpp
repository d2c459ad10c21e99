// The pushes of one batched message are decoded and checked side by side on
// the double's helper threads, then take effect in the message's order:
// several requests into one bucket keep their rows in request order, a
// refused request refuses itself alone, and batches handled at the same time
// (connections side by side) lose nothing.
#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/chord/node_double_fixture.hpp"
#include "tests/support/node/ops_push.hpp"
#include "tests/support/node/side_by_side.hpp"

namespace test_node_double_push_batches {
namespace {

using namespace zdr;
using namespace zdr::test;

std::string bucket_of(const std::string& table, int shard)
{
    std::string start = std::to_string(shard * 1000);
    return "..ts." + table + ".bkt." + std::string(18 - start.size(), '0') + start;
}

void put_u64(bytes& b, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A fast push (144) of one int64 column "n" at index 0 into the bucket of
// `shard` (1-second shards): rows at offsets 0, 1, ... ns with `values`.
// `index` is the column index the values go to.
bytes push_body(const std::string& table, int shard, const std::vector<std::int64_t>& values, std::uint64_t index = 0)
{
    const std::string entry = bucket_of(table, shard);
    bytes b{1, 0}; // fast, options
    node::body_writer w;
    w.byte_run(table);                         // table
    w.varint(1).byte_run("n").u8(2).varint(0); // one column: "n" int64 index 0
    b.insert(b.end(), w.bytes.begin(), w.bytes.end());
    b.push_back(0x04);                     // no symbol table
    b.insert(b.end(), {0xe8, 0x07, 0, 1}); // shard size 1000, ttl 0, flags 1
    const bytes name = run(entry);
    b.insert(b.end(), name.begin(), name.end()); // shard entry name
    const bytes start = varint(static_cast<std::uint64_t>(shard) * 1000);
    b.insert(b.end(), start.begin(), start.end());
    const bytes count = varint(values.size());
    b.insert(b.end(), count.begin(), count.end()); // offsets
    for (std::size_t i = 0; i < values.size(); ++i) put_u64(b, i);
    b.insert(b.end(), {1, 1, 'n'}); // column names
    b.push_back(1);                 // column indexes
    put_u64(b, index);
    b.insert(b.end(), {1, 0}); // one column of int64 values
    b.insert(b.end(), count.begin(), count.end());
    for (const std::int64_t v : values) put_u64(b, static_cast<std::uint64_t>(v));
    b.push_back(0); // where_duplicate: none
    return b;
}

struct batch_case {
    std::vector<bytes> payloads;
    std::vector<std::string> buckets;
    std::vector<bool> refused;
};

// `requests` pushes into three buckets of `table`, request i's values
// i * 1000 + row; every seventh one pushes to a column index no table
// reaches (refused), every eleventh is routed by another key (refused).
batch_case make_batch(const std::string& table, std::size_t requests)
{
    batch_case c;
    for (std::size_t i = 0; i < requests; ++i) {
        std::vector<std::int64_t> values;
        for (std::size_t r = 0; r < 1 + i % 5; ++r) values.push_back(static_cast<std::int64_t>(i * 1000 + r));
        const bool bad_index = i % 7 == 3;
        c.payloads.push_back(node::make_payload(
            144, 1, push_body(table, static_cast<int>(i % 3), values, bad_index ? std::uint64_t{1} << 20 : 0)));
        c.buckets.push_back(i % 11 == 5 ? bucket_of(table, 99) : bucket_of(table, static_cast<int>(i % 3)));
        c.refused.push_back(bad_index || i % 11 == 5);
    }
    return c;
}

chord::chord_message handle_batch(node::node_core& core, const batch_case& c)
{
    chord::carrier_requests batch(c.payloads.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        batch[i].id = zdr::id_of_name(c.buckets[i]);
        batch[i].index = i;
        batch[i].count = 1;
        batch[i].payload_kind = 0;
        batch[i].payload = zdr::slice{c.payloads[i].data(), c.payloads[i].size()};
    }
    node::answer_storage storage;
    return core.handle(chord::chord_message{std::move(batch)}, storage);
}

// The rows each bucket must hold, in order: request by request, row by row.
std::vector<std::int64_t> expected_rows(std::size_t requests)
{
    std::vector<std::int64_t> out;
    for (std::size_t shard = 0; shard < 3; ++shard)
        for (std::size_t i = shard; i < requests; i += 3) {
            if (i % 7 == 3 || i % 11 == 5) continue;
            for (std::size_t r = 0; r < 1 + i % 5; ++r) out.push_back(static_cast<std::int64_t>(i * 1000 + r));
        }
    return out;
}

std::vector<std::int64_t> stored_rows(node::node_core& core, const std::string& table)
{
    std::vector<std::int64_t> out;
    for (const node::pushed_row& row : node::pushed_rows(core, table))
        out.push_back(std::get<std::int64_t>(row.cells.at(0)));
    return out;
}

class node_push_batches : public ::testing::Test, protected single_node {};

TEST_F(node_push_batches, pushes_of_one_message_take_effect_in_its_order)
{
    EXPECT_GE(node::side_by_side_helpers(), 1u);
    constexpr std::size_t requests = 200;
    const batch_case c = make_batch("t", requests);
    const chord::chord_message reply = handle_batch(*core, c);
    const auto* replies = std::get_if<chord::carrier_replies>(&reply);
    ASSERT_NE(replies, nullptr);
    ASSERT_EQ(replies->size(), requests);
    for (std::size_t i = 0; i < requests; ++i) {
        EXPECT_EQ((*replies)[i].index, i);
        if (!c.refused[i])
            EXPECT_FALSE((*replies)[i].result.error.failed()) << i << ": " << (*replies)[i].result.error.message();
        else
            EXPECT_EQ((*replies)[i].result.error, zdr::test::kernel(zdr::kernel::error::unexpected_value)) << i;
    }
    EXPECT_EQ(stored_rows(*core, "t"), expected_rows(requests));
    std::size_t accepted = 0;
    for (const bool r : c.refused) accepted += !r;
    EXPECT_EQ(node::push_requests(*core, 144), accepted);
}

TEST_F(node_push_batches, batches_handled_side_by_side_lose_and_reorder_nothing)
{
    constexpr std::size_t connections = 6, batches = 8, requests = 60;
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < connections; ++k)
        threads.emplace_back([&, k] {
            // Each connection its own table, batch after batch: a bucket
            // holds its batches one after the other.
            const std::string table = "t" + std::to_string(k);
            const batch_case c = make_batch(table, requests);
            for (std::size_t b = 0; b < batches; ++b) (void)handle_batch(*core, c);
        });
    for (std::thread& t : threads) t.join();
    for (std::size_t k = 0; k < connections; ++k) {
        SCOPED_TRACE(k);
        // Buckets in name order, each holding its rows of every batch in turn.
        std::vector<std::int64_t> expected;
        for (std::size_t shard = 0; shard < 3; ++shard) {
            std::vector<std::int64_t> of_shard;
            for (std::size_t i = shard; i < requests; i += 3) {
                if (i % 7 == 3 || i % 11 == 5) continue;
                for (std::size_t r = 0; r < 1 + i % 5; ++r) of_shard.push_back(static_cast<std::int64_t>(i * 1000 + r));
            }
            for (std::size_t b = 0; b < batches; ++b) expected.insert(expected.end(), of_shard.begin(), of_shard.end());
        }
        EXPECT_EQ(stored_rows(*core, "t" + std::to_string(k)), expected);
    }
}

} // namespace
} // namespace test_node_double_push_batches
