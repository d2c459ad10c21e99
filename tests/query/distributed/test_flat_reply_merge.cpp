// The flat replies of a GROUP BY without time buckets merged as they
// arrive, several at once: three nodes' answers (written out byte by byte)
// over keys they partly share, merged from three threads as three network
// threads would, give the groups a plain fold of the same states gives.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "tests/query/distributed/aggregated_body.hpp"
#include "tests/support/manual_clock.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/distributed/aggregated_select_merge.hpp"
#include "zdr/sys/result_code.hpp"

namespace test_flat_reply_merge {

namespace {

using namespace zdr::query;
using namespace zdr::query::aggregated_select_detail;
namespace agg = zdr::aggregation;

constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();

using body = zdr::test::aggregated_body;

struct keep_all final : aggregate_map_checks {
    verdict column(const aggregated_column_key&, std::uint8_t) override { return verdict::keep; }
    bool state(const aggregated_column_key&, const agg::partial_result&) override { return true; }
};

// One node's groups: key, count, value; the max column lists the same keys
// and values backwards (so it holds keys of its own, and of a repeated key
// its last state comes first).
struct node_groups {
    std::vector<std::int64_t> keys, counts, mins;
};

// With `odd_last`, the min column's last key has its top byte changed: its
// keys are no longer the count column's.
std::vector<std::uint8_t> answer(const node_groups& g, bool odd_last = false)
{
    const std::size_t n = g.keys.size();
    body w;
    w.varint(n).varint(3);
    w.column(zdr::aggregation_type::count, "price", n);
    for (std::size_t i = 0; i < n; ++i) w.key(g.keys[i]).count(g.counts[i]);
    w.column(zdr::aggregation_type::min, "size", n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto flip = odd_last && i + 1 == n ? std::uint64_t{1} << 56 : 0;
        w.key(static_cast<std::int64_t>(static_cast<std::uint64_t>(g.keys[i]) ^ flip)).int64_point(g.mins[i]);
    }
    w.column(zdr::aggregation_type::max, "size", n);
    for (std::size_t i = n; i-- > 0;) w.key(g.keys[i]).int64_point(g.mins[i]);
    return w.b;
}

std::vector<merged_aggregate> results()
{
    std::vector<merged_aggregate> r(3);
    r[0].key = {zdr::aggregation_type::count, identifier("price")};
    r[1].key = {zdr::aggregation_type::min, identifier("size")};
    r[2].key = {zdr::aggregation_type::max, identifier("size")};
    for (merged_aggregate& m : r) m.column_type = 2;
    return r;
}

node_reply read_reply(const std::vector<std::uint8_t>& bytes)
{
    node_reply d;
    keep_all checks;
    zdr::serialization::input_span in{bytes.data(), bytes.size()};
    EXPECT_FALSE(read_counted_flat_aggregates(in, d.points, d.flat, *d.key_storage, checks, flat_states::in_place));
    return d;
}

// The groups of three nodes, several thousand each (many blocks, every
// part), overlapping by thirds, with the extremes among keys, counts and
// values, and a key repeated within a node (its first state counts).
std::vector<node_groups> three_nodes()
{
    std::vector<node_groups> nodes(3);
    for (std::int64_t r = 0; r < 3; ++r) {
        node_groups& g = nodes[static_cast<std::size_t>(r)];
        for (std::int64_t i = r * 3000; i < r * 3000 + 9000; ++i) {
            g.keys.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(i) * 0x9e3779b97f4a7c15ull));
            g.counts.push_back(i % 7 == 0 ? highest - r : i + 1);
            g.mins.push_back(i % 11 == 0 ? lowest + r : (i * 37 + r * 1001) % 20011 - 10000);
        }
        for (const std::int64_t k : {lowest, highest, std::int64_t{0}}) {
            g.keys.push_back(k);
            g.counts.push_back(r + 1);
            g.mins.push_back(k == 0 ? -r : k / (r + 2));
        }
        // Again, last: passed over.
        g.keys.push_back(g.keys.front());
        g.counts.push_back(-1000);
        g.mins.push_back(highest - r);
    }
    return nodes;
}

struct folded {
    std::int64_t count = 0, min = 0, max = 0;
    bool seen = false;
};

// The plain fold: counts summed wrapping, least and greatest value, each of
// a node's first state of a key in its column's order.
std::map<std::int64_t, folded> fold(const std::vector<node_groups>& nodes)
{
    std::map<std::int64_t, folded> out;
    for (const node_groups& g : nodes) {
        std::map<std::int64_t, bool> taken, taken_max;
        for (std::size_t i = 0; i < g.keys.size(); ++i) {
            if (taken[g.keys[i]]) continue;
            taken[g.keys[i]] = true;
            folded& f = out[g.keys[i]];
            f.count = static_cast<std::int64_t>(static_cast<std::uint64_t>(f.count) +
                                                static_cast<std::uint64_t>(g.counts[i]));
            f.min = f.seen ? std::min(f.min, g.mins[i]) : g.mins[i];
        }
        for (std::size_t i = g.keys.size(); i-- > 0;) {
            if (taken_max[g.keys[i]]) continue;
            taken_max[g.keys[i]] = true;
            folded& f = out[g.keys[i]];
            f.max = f.seen ? std::max(f.max, g.mins[i]) : g.mins[i];
        }
        for (const auto& [k, t] : taken) out[k].seen = true;
    }
    return out;
}

// The merged table holds the plain fold's groups, in key order.
void expect_the_fold(flat_reply_merge& merge, const std::map<std::int64_t, folded>& expected)
{
    zdr::aggregation::flat_groups_variant merged = merge.take_groups();
    auto& table = std::get<zdr::aggregation::flat_groups<int64_group_key>>(merged);
    ASSERT_EQ(table.size(), expected.size());
    const std::vector<std::uint32_t> order = table.take_key_order();
    auto want = expected.begin();
    for (const std::uint32_t g : order) {
        ASSERT_EQ(table.keys()[g].value, want->first);
        EXPECT_EQ(agg::payload<agg::alt::count>(table.state(g, 0)).count, want->second.count) << want->first;
        EXPECT_EQ(agg::payload<agg::alt::int64_point>(table.state(g, 1)).value, want->second.min) << want->first;
        EXPECT_EQ(agg::payload<agg::alt::int64_point>(table.state(g, 2)).value, want->second.max) << want->first;
        ++want;
    }
}

TEST(FlatReplyMerge, RepliesMergedAtOnceGiveThePlainFold)
{
    const std::vector<node_groups> nodes = three_nodes();
    const std::map<std::int64_t, folded> expected = fold(nodes);
    // Of more nodes than a state's stamp marks, the replies merge one by one.
    for (const std::size_t asked : {3, 3, 3, 40}) {
        std::vector<std::vector<std::uint8_t>> bytes;
        for (const node_groups& g : nodes) bytes.push_back(answer(g));
        std::vector<node_reply> replies;
        for (const auto& b : bytes) replies.push_back(read_reply(b));
        ASSERT_TRUE(replies[0].flat[1].shares_keys);
        ASSERT_FALSE(replies[0].flat[2].shares_keys);
        const std::vector<merged_aggregate> r = results();
        flat_reply_merge merge{r, 3, asked};
        std::vector<std::thread> threads;
        for (node_reply& d : replies) threads.emplace_back([&merge, &d] { merge.add(d); });
        for (std::thread& t : threads) t.join();
        for (const node_reply& d : replies) EXPECT_TRUE(d.flat.empty());
        expect_the_fold(merge, expected);
    }
}

// Sums of a double column as nodes send them: a count and a running sum,
// the sum NaN for no value yet, a count of 0 for no rows; and now and then
// the empty state (a group with no state of this aggregation), of another
// layout than the sums around it in the reply.
struct sum_state {
    bool empty = false;
    std::int64_t count = 0;
    double value = 0;
};

struct sum_node {
    std::vector<std::int64_t> keys;
    std::vector<std::int64_t> counts;
    std::vector<sum_state> sums;
};

std::vector<std::uint8_t> sum_answer(const sum_node& g)
{
    const std::size_t n = g.keys.size();
    body w;
    w.varint(n).varint(2);
    w.column(zdr::aggregation_type::count, "size", n);
    for (std::size_t i = 0; i < n; ++i) w.key(g.keys[i]).count(g.counts[i]);
    w.column(zdr::aggregation_type::sum, "size", n);
    for (std::size_t i = 0; i < n; ++i) {
        w.key(g.keys[i]);
        const sum_state& s = g.sums[i];
        if (s.empty) {
            w.u8(agg::alt::empty);
            continue;
        }
        w.u8(agg::alt::count_double)
            .varint(static_cast<std::uint64_t>(s.count))
            .le(std::bit_cast<std::uint64_t>(s.value));
    }
    return w.b;
}

// Three nodes of 6,000 groups each over 10,000 keys, with counts of one and
// two varint bytes, sums of two decimals (each node's own), NaN sums, empty
// states and counts of 0 among them.
std::vector<sum_node> sum_nodes()
{
    std::vector<sum_node> nodes(3);
    for (std::int64_t r = 0; r < 3; ++r) {
        sum_node& g = nodes[static_cast<std::size_t>(r)];
        for (std::int64_t i = r * 2000; i < r * 2000 + 6000; ++i) {
            g.keys.push_back(i % 3 == 0 ? -i * 1'000'003 : i * 7919);
            g.counts.push_back(i % 4 == 0 ? 300 + i : i % 90 + 1);
            sum_state s;
            if (i % 13 == r) {
                s.empty = true;
            } else {
                s.count = i % 5 == 0 ? 0 : i % 200 + 1;
                s.value = i % 7 == 0 ? std::numeric_limits<double>::quiet_NaN()
                                     : static_cast<double>((i * 37 + r * 501) % 100'000) / 100.0 - 500.0;
            }
            g.sums.push_back(s);
        }
    }
    return nodes;
}

struct summed {
    std::int64_t count = 0;
    sum_state sum{true};
};

// The plain fold in node order: counts summed; a sum taken from the first
// node with a state, then a state of no rows passed over, a NaN sum taken
// over by the next sum, and sums added in node order.
std::map<std::int64_t, summed> sum_fold(const std::vector<sum_node>& nodes)
{
    std::map<std::int64_t, summed> out;
    for (const sum_node& g : nodes) {
        for (std::size_t i = 0; i < g.keys.size(); ++i) {
            summed& f = out[g.keys[i]];
            f.count += g.counts[i];
            const sum_state& y = g.sums[i];
            sum_state& x = f.sum;
            if (y.empty) continue;
            if (x.empty || x.count == 0) {
                x = y;
            } else if (y.count != 0) {
                x.count += y.count;
                if (std::isnan(x.value))
                    x.value = y.value;
                else if (!std::isnan(y.value))
                    x.value = x.value + y.value;
            }
        }
    }
    return out;
}

// Sums, sums of no rows, NaN sums and empty states side by side in a block
// of a reply, and each merged into each other kind, merge as the plain fold
// does; the replies merged in node order (so the sums are added in one
// order), their states marked or numbered.
TEST(FlatReplyMerge, SumsAmongEmptyStatesMergeAsThePlainFold)
{
    const std::vector<sum_node> nodes = sum_nodes();
    const std::map<std::int64_t, summed> expected = sum_fold(nodes);
    for (const std::size_t asked : {3, 40}) {
        std::vector<std::vector<std::uint8_t>> bytes;
        for (const sum_node& g : nodes) bytes.push_back(sum_answer(g));
        std::vector<node_reply> replies;
        for (const auto& b : bytes) replies.push_back(read_reply(b));
        std::vector<merged_aggregate> r(2);
        r[0].key = {zdr::aggregation_type::count, identifier("size")};
        r[1].key = {zdr::aggregation_type::sum, identifier("size")};
        for (merged_aggregate& m : r) m.column_type = 0;
        flat_reply_merge merge{r, 3, asked};
        for (node_reply& d : replies) merge.add(d);
        zdr::aggregation::flat_groups_variant merged = merge.take_groups();
        auto& table = std::get<zdr::aggregation::flat_groups<int64_group_key>>(merged);
        ASSERT_EQ(table.size(), expected.size());
        const std::vector<std::uint32_t> order = table.take_key_order();
        auto want = expected.begin();
        for (const std::uint32_t g : order) {
            ASSERT_EQ(table.keys()[g].value, want->first);
            EXPECT_EQ(agg::payload<agg::alt::count>(table.state(g, 0)).count, want->second.count) << want->first;
            const sum_state& s = want->second.sum;
            if (s.empty) {
                EXPECT_EQ(table.state(g, 1).index(), agg::alt::empty) << want->first;
            } else {
                const auto& got = agg::payload<agg::alt::count_double>(table.state(g, 1));
                EXPECT_EQ(got.count, s.count) << want->first;
                if (std::isnan(s.value))
                    EXPECT_TRUE(std::isnan(got.value)) << want->first;
                else
                    EXPECT_EQ(got.value, s.value) << want->first;
            }
            ++want;
        }
    }
}

// Three nodes of some 40,000 groups each (several chunks of a column),
// overlapping by halves, each sent in the order nodes send their groups (by
// the key's bytes from the lowest), with the extremes: their count and min
// columns tell their keys apart as they are read and merge in chunks as
// jobs, run last to first or each on a thread of its own. The third node
// repeats a key at the end (its first state counts), so its reply merges
// group after group as before; the max column, backwards, always does.
// The groups are those of the plain fold.
TEST(FlatReplyMerge, LargeRepliesMergedInChunksGiveThePlainFold)
{
    std::vector<node_groups> nodes(3);
    for (std::int64_t r = 0; r < 3; ++r) {
        std::vector<std::int64_t> keys;
        // From 1: no value below is 0.
        for (std::int64_t i = r * 20000 + 1; i <= r * 20000 + 40000; ++i)
            keys.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(i) * 0x9e3779b97f4a7c15ull));
        keys.insert(keys.end(), {lowest, highest, std::int64_t{0}, std::int64_t{-1}});
        std::sort(keys.begin(), keys.end(), [](std::int64_t a, std::int64_t b) {
            return std::byteswap(static_cast<std::uint64_t>(a)) < std::byteswap(static_cast<std::uint64_t>(b));
        });
        node_groups& g = nodes[static_cast<std::size_t>(r)];
        for (const std::int64_t k : keys) {
            const auto u = static_cast<std::uint64_t>(k);
            g.keys.push_back(k);
            g.counts.push_back(u % 13 == 0 ? highest - r : static_cast<std::int64_t>(u % 1000) + r);
            g.mins.push_back(u % 17 == 0 ? lowest + r : static_cast<std::int64_t>(u % 20011) - 10000 + r);
        }
        if (r == 2) {
            g.keys.push_back(g.keys[5]);
            g.counts.push_back(-1000);
            g.mins.push_back(lowest);
        }
    }
    const std::map<std::int64_t, folded> expected = fold(nodes);
    using runner = std::function<void(std::size_t, const std::function<void(std::size_t)>&)>;
    const runner backwards = [](std::size_t count, const std::function<void(std::size_t)>& job) {
        for (std::size_t j = count; j-- > 0;) job(j);
    };
    const runner threads = [](std::size_t count, const std::function<void(std::size_t)>& job) {
        std::vector<std::thread> t;
        for (std::size_t j = 0; j < count; ++j) t.emplace_back([&job, j] { job(j); });
        for (std::thread& one : t) one.join();
    };
    for (const runner& run_jobs : {backwards, threads}) {
        std::vector<std::vector<std::uint8_t>> bytes;
        for (const node_groups& g : nodes) bytes.push_back(answer(g));
        std::vector<node_reply> replies;
        for (const auto& b : bytes) replies.push_back(read_reply(b));
        for (std::size_t r = 0; r < 3; ++r) {
            // 40,004 or 40,005 groups: three chunks of a column.
            ASSERT_EQ(replies[r].flat[0].chunk_starts.size(), 3u) << r;
            EXPECT_EQ(replies[r].flat[0].chunk_starts[0], 0u) << r;
            EXPECT_EQ(replies[r].flat[0].distinct_keys, r != 2) << r;
            EXPECT_EQ(replies[r].flat[1].distinct_keys, r != 2) << r;
            EXPECT_FALSE(replies[r].flat[2].distinct_keys) << r;
        }
        const std::vector<merged_aggregate> r = results();
        flat_reply_merge merge{r, 3, 3, run_jobs};
        std::vector<std::thread> receivers;
        for (node_reply& d : replies) receivers.emplace_back([&merge, &d] { merge.add(d); });
        for (std::thread& t : receivers) t.join();
        expect_the_fold(merge, expected);
    }
}

// A column told to share the first column's keys (by a hash of them, which
// could agree by chance or by a node's design) whose keys differ after all:
// the merge compares every shared key as it reads it and fails with an
// inconsistent result, group after group and in chunks alike, rather than
// merging states into groups of other keys.
TEST(FlatReplyMerge, SharedKeysThatDifferFailTheMerge)
{
    node_groups small = three_nodes()[0];
    node_groups large;
    for (std::int64_t i = 1; i <= 40000; ++i) {
        large.keys.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(i) * 0x9e3779b97f4a7c15ull));
        large.counts.push_back(i);
        large.mins.push_back(i % 3 == 0 ? lowest : -i);
    }
    std::sort(large.keys.begin(), large.keys.end(), [](std::int64_t a, std::int64_t b) {
        return std::byteswap(static_cast<std::uint64_t>(a)) < std::byteswap(static_cast<std::uint64_t>(b));
    });
    const merge_jobs in_turn = [](std::size_t count, const std::function<void(std::size_t)>& job) {
        for (std::size_t j = 0; j < count; ++j) job(j);
    };
    for (const node_groups* g : {&small, &large}) {
        const std::vector<std::uint8_t> bytes = answer(*g, true);
        node_reply d = read_reply(bytes);
        ASSERT_EQ(d.flat.size(), 3u);
        EXPECT_FALSE(d.flat[1].shares_keys) << "the hash tells the keys apart";
        EXPECT_EQ(d.flat[1].distinct_keys, g == &large);
        d.flat[1].shares_keys = true;
        const std::vector<merged_aggregate> r = results();
        flat_reply_merge merge{r, 3, 3, g == &large ? in_turn : merge_jobs{}};
        try {
            merge.add(d);
            ADD_FAILURE() << "merged states under other keys";
        } catch (const boost::system::system_error& e) {
            EXPECT_EQ(e.code(), zdr::serialization::error_code{zdr::serialization::error::inconsistent_result});
        }
    }
}

TEST(FlatReplyMerge, MergePastTheDeadlineIsTheTimeOut)
{
    const std::vector<node_groups> nodes = three_nodes();
    const std::vector<std::uint8_t> bytes = answer(nodes[0]);
    node_reply d = read_reply(bytes);
    const std::vector<merged_aggregate> r = results();
    flat_reply_merge merge{r, 3, 3};
    using namespace std::chrono_literals;
    zdr::test::manual_clock clock;
    const zdr::network::call_deadline deadline{clock, 1000ms};
    clock.sleep_for(1000ms);
    try {
        merge.add(d);
        ADD_FAILURE() << "merged past the deadline";
    } catch (const zdr::api_exception& e) {
        EXPECT_EQ(e.code(), zdr_e_timeout);
    }
}

} // namespace

} // namespace test_flat_reply_merge
