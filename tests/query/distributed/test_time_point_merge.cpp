/*
 * Feeds hand-encoded replies to merge_entry_time_points and compares the accumulator's time_points
 * with a list worked out beforehand. Each test encodes lists of times, stores them as replies and
 * passes a span of those replies to the merge, which returns an error code that is false on
 * success. The accumulator outlives a call, so later calls add to it, even from several threads at
 * once. A reply that fails ends its call, while the lists merged before it stay.
 */
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/log/log_capture.hpp"
#include "zdr/query/distributed/time_point_merge.hpp"

namespace test_time_point_merge {

namespace {

using namespace zdr::client;
using zdr::timespec;
using zdr::query::merge_entry_time_points;
using zdr::query::time_point_accumulator;

// An entry's payload: varint count, then (seconds, nanoseconds) as int64 LE.
std::vector<std::uint8_t> encode(const std::vector<timespec>& points, std::uint64_t count_override = ~0ull)
{
    std::vector<std::uint8_t> out;
    // The value ~0 selects the real size, so it cannot itself be written as a count; the largest
    // count a test can ask for is ~0 - 1.
    std::uint64_t n = count_override == ~0ull ? points.size() : count_override;
    do {
        // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes
        // 0xac 0x02. Testing n at the end of the loop gives a count of 0 its one byte.
        std::uint8_t b = n & 0x7f;
        n >>= 7;
        if (n != 0) b |= 0x80;
        out.push_back(b);
    } while (n != 0);
    for (const timespec& t : points) {
        std::uint8_t raw[16];
        // Copies the host's own bytes, so the layout is little-endian on a little-endian host, and
        // both fields must be 8 bytes wide.
        std::memcpy(raw, &t.tv_sec, 8);
        std::memcpy(raw + 8, &t.tv_nsec, 8);
        out.insert(out.end(), raw, raw + 16);
    }
    return out;
}

// Owns the bytes that the replies point into; payloads[i] belongs to list[i], so both vectors must
// grow together.
struct replies {
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<zdr::chord::chord_carrier_reply> list;

    void add(std::vector<std::uint8_t> payload)
    {
        payloads.push_back(std::move(payload));
        list.emplace_back();
    }
    void add_error(boost::system::error_code ec)
    {
        // An empty payload keeps the indexes of the two vectors in step.
        payloads.emplace_back();
        list.emplace_back().result.error = ec;
    }
    std::span<const zdr::chord::chord_carrier_reply> span()
    {
        // Slices are set here, once the payloads are in place. The returned span views list, so a
        // later add can invalidate it.
        for (std::size_t i = 0; i < list.size(); ++i)
            list[i].result.content = zdr::slice{payloads[i].data(), payloads[i].size()};
        return list;
    }
};

TEST(TimePointMerge, MergesSortedWithDuplicates)
{
    time_point_accumulator acc;
    replies r;
    r.add(encode({{5, 0}, {1, 0}, {3, 0}})); // arrives unsorted
    r.add(encode({}));                       // count 0: nothing
    r.add(encode({{3, 0}, {4, 2}, {-1, 999999999}}));
    EXPECT_FALSE(merge_entry_time_points(acc, r.span()));
    // {3, 0} came in two lists and is kept twice; {-1, 999999999} is one nanosecond before the
    // epoch and sorts first.
    const std::vector<timespec> expected{{-1, 999999999}, {1, 0}, {3, 0}, {3, 0}, {4, 2}, {5, 0}};
    EXPECT_EQ(acc.time_points, expected);

    replies none;
    EXPECT_FALSE(merge_entry_time_points(acc, none.span()));
    EXPECT_EQ(acc.time_points, expected);
}

TEST(TimePointMerge, BytesAfterTheItemsAreIgnored)
{
    time_point_accumulator acc;
    replies r;
    auto payload = encode({{7, 1}});
    payload.push_back(0xff);
    r.add(payload);
    EXPECT_FALSE(merge_entry_time_points(acc, r.span()));
    EXPECT_EQ(acc.time_points, (std::vector<timespec>{{7, 1}}));
}

TEST(TimePointMerge, ErrorStatusStopsAndKeepsEarlierLists)
{
    time_point_accumulator acc;
    replies r;
    r.add(encode({{1, 0}}));
    const auto failure = make_error_code(zdr::kernel::error::entry_not_found);
    r.add_error(failure);
    // This list would decode, so the absence of {2, 0} from the result shows that the merge
    // stopped at the error.
    r.add(encode({{2, 0}}));
    EXPECT_EQ(merge_entry_time_points(acc, r.span()), failure);
    EXPECT_EQ(acc.time_points, (std::vector<timespec>{{1, 0}}));
}

// A list that does not decode fails the operation (it used to be skipped,
// handing back an incomplete list as success).
TEST(TimePointMerge, UndecodableListsFailTheMerge)
{
    const std::vector<std::vector<std::uint8_t>> bad{
        {},                                                                 // no count
        {0x80, 0x80},                                                       // varint not ended
        {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, // 11-byte varint
        encode({{1, 0}}, 2),                                                // count 2, one item
        encode({}, ~0ull - 1),                                              // a count no input can hold
        encode({}, 1ull << 60),                                             // count x 16 wraps 64 bits
    };
    // Must exist before the loop, as it collects one message for each failed merge.
    zdr::test::log_capture capture;
    for (const auto& payload : bad) {
        time_point_accumulator acc;
        replies r;
        r.add(encode({{1, 0}}));
        r.add(payload);
        r.add(encode({{2, 0}}));
        const auto ec = merge_entry_time_points(acc, r.span());
        EXPECT_EQ(ec, make_error_code(zdr::serialization::error::unexpected_eof));
        EXPECT_EQ(acc.time_points, (std::vector<timespec>{{1, 0}})) << "later entries are not merged";
    }
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), bad.size());
    EXPECT_EQ(messages[0], "could not deserialize entry: unexpected end of input stream during unmarshaling");
}

TEST(TimePointMerge, ConcurrentNodeRepliesMergeIntoOneSortedList)
{
    time_point_accumulator acc;
    std::vector<timespec> expected;
    std::vector<replies> per_node(4);
    for (int node = 0; node < 4; ++node) {
        for (int entry = 0; entry < 50; ++entry) {
            std::vector<timespec> list;
            // Lists are unsorted and repeat times: node 1, entry 2, i 3 gives (111 + 22 + 1) % 200
            // = {134, 1}.
            for (int i = 0; i < 20; ++i) list.push_back({(i * 37 + entry * 11 + node) % 200, node});
            expected.insert(expected.end(), list.begin(), list.end());
            per_node[static_cast<std::size_t>(node)].add(encode(list));
        }
    }
    std::vector<std::thread> threads;
    for (auto& r : per_node) threads.emplace_back([&acc, &r] { EXPECT_FALSE(merge_entry_time_points(acc, r.span())); });
    // All merges must end before acc is read without a lock.
    for (auto& t : threads) t.join();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(acc.time_points, expected);
}

} // namespace

} // namespace test_time_point_merge
