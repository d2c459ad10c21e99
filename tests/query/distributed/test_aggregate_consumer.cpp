// The consumer of batched aggregate reads: partial results of several nodes
// merged position by position, and the refusals that merge nothing.
#include <gtest/gtest.h>

#include "tests/client/tables/bytes.hpp"
#include "tests/log/log_capture.hpp"
#include "zdr/query/distributed/aggregate_consumer.hpp"
#include "zdr/util/error_categories.hpp"

namespace test_aggregate_consumer {

namespace {

using namespace zdr::query;
using namespace zdr::test::tables;
using zdr::aggregation::partial_result;
using zdr::aggregation::payload;
namespace alt = zdr::aggregation::alt;
using zdr::chord::chord_carrier_reply;

// Feeds hand-written reply bytes to the aggregate consumer and checks the accumulated results and
// the log lines. The fixture sets up one result slot for each of three aggregations, and its node
// helper builds a well-formed answer that this function wraps as a carrier reply. The tests then
// merge two nodes, send malformed replies after a good one, and put a failed reply ahead of a good
// one. In the refusal cases the slots must keep what they held before.
chord_carrier_reply reply_of(const bytes& content)
{
    chord_carrier_reply r;
    r.result.content = zdr::slice{content.data(), content.size()};
    return r;
}

// count (8), sum (9) and first (0).
struct aggregate_fixture : ::testing::Test {
    const std::uint8_t codes[3] = {8, 9, 0};
    aggregate_reply_state state;
    zdr::test::log_capture logs;

    aggregate_fixture()
    {
        state.aggregation_codes = codes;
        // Results match codes by position, so both must have three entries.
        state.results.resize(3);
    }

    // count n, sum (n, s), first at (t, 0) with value v
    static bytes node(std::uint8_t n, const char* sum_double, std::uint8_t t, const char* first_double)
    {
        // Three results follow the leading 03: 01 is a count, 0A a count with a double, 04 a point
        // of seconds, nanoseconds, count 1 and value. Numbers are little-endian, so t = 20 becomes
        // 14 and seven zero bytes.
        return hex(fmt::format("03 01 {:02X} 0A {:02X} {} 04 {:02X}00000000000000 0000000000000000 0100000000000000 {}",
                               n, n, sum_double, t, first_double));
    }
};

TEST_F(aggregate_fixture, NodesMergeIntoTheAccumulatedResults)
{
    const bytes a = node(3, "000000000000F83F", 20, "0000000000001440"); // sum 1.5, first 5.0 at 20 s
    const bytes b = node(4, "0000000000000440", 10, "0000000000001C40"); // sum 2.5, first 7.0 at 10 s
    const chord_carrier_reply first[] = {reply_of(a)};
    ASSERT_FALSE(consume_aggregate_replies(state, first));
    // The second node goes through the policy's entry point but into the same state, giving 3 + 4
    // = 7 and 1.5 + 2.5 = 4.0.
    ASSERT_FALSE(ts_aggregate_batch_policy::consume(state, {}, {reply_of(b)}));
    EXPECT_EQ(payload<alt::count>(state.results[0]).count, 7);
    EXPECT_EQ(payload<alt::count_double>(state.results[1]).count, 7);
    EXPECT_EQ(payload<alt::count_double>(state.results[1]).value, 4.0);
    // The point at 10 s wins over the one at 20 s although it arrived later: time decides, not
    // arrival.
    const auto& f = payload<alt::double_point>(state.results[2]);
    EXPECT_EQ(f.value, 7.0);
    EXPECT_EQ(f.timestamp, (zdr::timespec{10, 0}));
    EXPECT_TRUE(logs.messages().empty());
}

TEST_F(aggregate_fixture, RefusedRepliesMergeNothing)
{
    const bytes good = node(3, "000000000000F83F", 20, "0000000000001440");
    const chord_carrier_reply ok[] = {reply_of(good)};
    ASSERT_FALSE(consume_aggregate_replies(state, ok));

    // One result fewer than aggregations: chord error 4.
    const bytes two = hex("02 01 05 0A 01 000000000000F03F");
    // The good reply behind the short one must stay out too; merging it would raise the count from
    // 3 to 6.
    const chord_carrier_reply short_reply[] = {reply_of(two), reply_of(good)};
    EXPECT_EQ(consume_aggregate_replies(state, short_reply), make_error_code(zdr::chord::error::unexpected_reply));

    // Count 11 with one byte left: refused before any element is read.
    const bytes eleven = hex("0B 01");
    const chord_carrier_reply huge[] = {reply_of(eleven)};
    EXPECT_EQ(consume_aggregate_replies(state, huge), zdr::serialization::error::unexpected_eof);

    // An undefined alternative in the third result, after two good ones.
    const bytes bad = hex("03 01 05 0A 01 000000000000F03F 28");
    const chord_carrier_reply undefined[] = {reply_of(bad)};
    EXPECT_EQ(consume_aggregate_replies(state, undefined), zdr::serialization::error::inconsistent_result);

    EXPECT_EQ(payload<alt::count>(state.results[0]).count, 3);
    EXPECT_EQ(payload<alt::count_double>(state.results[1]).value, 1.5);
    const auto lines = logs.messages();
    // Three refusals give four lines, as the undefined alternative logs both its index and the
    // failed reply.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "wrong result size: 2 instead of 3");
    EXPECT_EQ(lines[1].rfind("could not deserialize reply: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "cannot deserialize variant: index 40 is undefined");
    EXPECT_EQ(lines[3].rfind("could not deserialize reply: ", 0), 0u) << lines[3];

    // Five entries match neither the announced 11 nor the three aggregations, so a resize would
    // show.
    std::vector<partial_result> out(5);
    zdr::serialization::input_span in{eleven.data(), eleven.size()};
    EXPECT_EQ(read_partial_results(in, out), zdr::serialization::error::unexpected_eof);
    EXPECT_EQ(out.size(), 5u); // nothing resized before the refusal
}

TEST_F(aggregate_fixture, NodeErrorsEndTheStep)
{
    chord_carrier_reply failed;
    failed.result.error = make_error_code(zdr::kernel::error::entry_not_found);
    const bytes good = node(3, "000000000000F83F", 20, "0000000000001440");
    const chord_carrier_reply replies[] = {failed, reply_of(good)};
    EXPECT_EQ(consume_aggregate_replies(state, replies), make_error_code(zdr::kernel::error::entry_not_found));
    // Still the empty alternative: the good reply after the failed one was not merged.
    EXPECT_EQ(state.results[0].index(), alt::empty);
}

} // namespace

} // namespace test_aggregate_consumer
