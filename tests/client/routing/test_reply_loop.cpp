// The one loop over a node's carrier replies: the order of its steps, where
// the lock is held, and how each refusal ends the loop with its code and
// its log line.
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/unordered/unordered_flat_map.hpp>

#include "tests/log/log_capture.hpp"
#include "tests/support/manual_clock.hpp"
#include "zdr/chord/carrier_batch.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/util/error_categories.hpp"

namespace test_reply_loop {

namespace {

using zdr::chord::chord_carrier_reply;
using zdr::client::reply_error;

// Each reply's content is one byte: 0xEE does not read, 0xCC is refused by
// the check, 0xDD by the merge; any other byte is merged as it is.
struct journal_state {
    zdr::client::node_trace* trace = nullptr;
    std::mutex lock;
    std::vector<std::string> steps; // what ran, in order
    std::vector<std::uint8_t> merged;
    bool locked_in_read = false;
    bool locked_in_merge = false;
};

bool held(std::mutex& m)
{
    if (!m.try_lock()) return true;
    m.unlock();
    return false;
}

struct journal_steps {
    using state_type = journal_state;
    using decoded = std::uint8_t;

    static reply_error read(state_type& s, zdr::serialization::input_span& in, decoded& out)
    {
        s.steps.push_back("read");
        s.locked_in_read = s.locked_in_read || held(s.lock);
        if (auto ec = zdr::serialization::read_byte(in, out)) return ec;
        if (out == 0xEE) return zdr::serialization::error::inconsistent_result;
        return {};
    }
    static reply_error check(state_type& s, const decoded& value)
    {
        s.steps.push_back("check");
        if (value == 0xCC) return make_error_code(zdr::chord::error::unexpected_reply);
        return {};
    }
    static reply_error merge(state_type& s, const decoded& value)
    {
        s.steps.push_back("merge");
        s.locked_in_merge = held(s.lock);
        if (value == 0xDD) return make_error_code(zdr::chord::error::internal);
        s.merged.push_back(value);
        return {};
    }
};

// The same steps, a missing entry passed over and a node-wide check first.
struct lenient_steps : journal_steps {
    static std::optional<reply_error> failed(state_type& s, const chord_carrier_reply& reply)
    {
        s.steps.push_back("failed");
        return zdr::client::pass_over_missing_entries(reply);
    }
    static reply_error check_replies(state_type& s, zdr::client::reply_span replies)
    {
        s.steps.push_back("check replies");
        return replies.size() > 3 ? make_error_code(zdr::kernel::error::unexpected_value) : reply_error{};
    }
};

struct replies {
    std::vector<std::vector<std::uint8_t>> contents;
    std::vector<chord_carrier_reply> list;

    replies& content(std::vector<std::uint8_t> bytes)
    {
        contents.push_back(std::move(bytes));
        chord_carrier_reply& reply = list.emplace_back();
        reply.result.node_text = "node " + std::to_string(list.size());
        reply.result.profile = {{1, list.size()}};
        return *this;
    }
    replies& failure(reply_error ec)
    {
        content({});
        list.back().result.error = ec;
        return *this;
    }
    zdr::client::reply_span span()
    {
        for (std::size_t i = 0; i < list.size(); ++i)
            list[i].result.content = zdr::slice{contents[i].data(), contents[i].size()};
        return list;
    }
};

TEST(ReplyLoop, EachReplyIsTracedReadCheckedAndMergedInOrderUnderTheLockOnlyForTheMerge)
{
    zdr::client::node_trace trace;
    trace.set_enabled(true);
    journal_state s;
    s.trace = &trace;
    replies r;
    r.content({1}).content({2});
    ASSERT_FALSE(zdr::client::consume_node_replies<journal_steps>(s, r.span()));
    EXPECT_EQ(s.steps, (std::vector<std::string>{"read", "check", "merge", "read", "check", "merge"}));
    EXPECT_EQ(s.merged, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_FALSE(s.locked_in_read);
    EXPECT_TRUE(s.locked_in_merge);
    ASSERT_EQ(trace.entries().size(), 2u);
    EXPECT_EQ(trace.entries()[1].node, "node 2");
}

TEST(ReplyLoop, EveryRefusalEndsTheLoopWithItsCodeAndMergesNothingOfThatReply)
{
    const auto missing = make_error_code(zdr::kernel::error::entry_not_found);
    const struct {
        const char* what;
        std::vector<std::uint8_t> second; // empty: a failed reply
        reply_error expected;
        std::vector<std::string> steps;
        bool logged;
    } cases[] = {
        {"failed reply", {}, missing, {"read", "check", "merge"}, false},
        {"unreadable",
         {0xEE},
         zdr::serialization::error::inconsistent_result,
         {"read", "check", "merge", "read"},
         true},
        {"refused by the check",
         {0xCC},
         make_error_code(zdr::chord::error::unexpected_reply),
         {"read", "check", "merge", "read", "check"},
         false},
        {"refused by the merge",
         {0xDD},
         make_error_code(zdr::chord::error::internal),
         {"read", "check", "merge", "read", "check", "merge"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zdr::test::log_capture log;
        journal_state s;
        replies r;
        r.content({1});
        if (c.second.empty())
            r.failure(missing);
        else
            r.content(c.second);
        r.content({3});
        EXPECT_EQ(zdr::client::consume_node_replies<journal_steps>(s, r.span()), c.expected);
        EXPECT_EQ(s.steps, c.steps);
        EXPECT_EQ(s.merged.front(), 1);
        EXPECT_EQ(s.merged.size(), 1u);
        const std::vector<std::string> lines = log.messages();
        if (c.logged)
            EXPECT_EQ(lines, (std::vector<std::string>{"could not deserialize entry: unmarshaling produced an "
                                                       "inconsistent result"}));
        else
            EXPECT_TRUE(lines.empty());
    }
}

// A reply whose read takes the call past its deadline (0xAA), or a read
// cut short by it (0xAB, a decoder that counts its rows): the loop ends
// with the time-out before the next reply, nothing of a cut read merged
// and nothing logged as a bad entry.
zdr::test::manual_clock* deadline_clock = nullptr;

struct deadline_steps : journal_steps {
    static reply_error read(state_type& s, zdr::serialization::input_span& in, decoded& out)
    {
        if (auto ec = journal_steps::read(s, in, out)) return ec;
        if (out == 0xAA) deadline_clock->sleep_for(std::chrono::milliseconds{1000});
        if (out == 0xAB) return zdr::network::call_timeout_error();
        return {};
    }
};

TEST(ReplyLoop, TheCallsDeadlineEndsTheLoopBeforeTheNextReply)
{
    zdr::test::manual_clock clock;
    deadline_clock = &clock;
    for (const std::uint8_t second : {std::uint8_t{0xAA}, std::uint8_t{0xAB}}) {
        SCOPED_TRACE(second);
        zdr::test::log_capture log;
        const zdr::network::call_deadline deadline{clock, std::chrono::milliseconds{1000}};
        journal_state s;
        replies r;
        r.content({1}).content({second}).content({3});
        EXPECT_EQ(zdr::client::consume_node_replies<deadline_steps>(s, r.span()), zdr::network::call_timeout_error());
        const std::vector<std::uint8_t> merged =
            second == 0xAA ? std::vector<std::uint8_t>{1, 0xAA} : std::vector<std::uint8_t>{1};
        EXPECT_EQ(s.merged, merged);
        EXPECT_TRUE(log.messages().empty());
    }
    deadline_clock = nullptr;
}

TEST(ReplyLoop, MissingEntriesPassedOverAndTheNodeCheckedFirst)
{
    journal_state s;
    replies r;
    r.failure(make_error_code(zdr::kernel::error::entry_not_found))
        .failure(make_error_code(zdr::persistence::error::entry_not_found))
        .content({7});
    ASSERT_FALSE(zdr::client::consume_node_replies<lenient_steps>(s, r.span()));
    EXPECT_EQ(s.steps, (std::vector<std::string>{"check replies", "failed", "failed", "read", "check", "merge"}));
    EXPECT_EQ(s.merged, (std::vector<std::uint8_t>{7}));

    // Any other failure still ends the loop with it.
    journal_state other;
    replies failing;
    failing.failure(make_error_code(zdr::kernel::error::access_denied)).content({7});
    EXPECT_EQ(zdr::client::consume_node_replies<lenient_steps>(other, failing.span()),
              make_error_code(zdr::kernel::error::access_denied));
    EXPECT_TRUE(other.merged.empty());

    // A node refused as a whole has none of its replies read.
    journal_state refused;
    replies four;
    four.content({1}).content({2}).content({3}).content({4});
    EXPECT_EQ(zdr::client::consume_node_replies<lenient_steps>(refused, four.span()),
              make_error_code(zdr::kernel::error::unexpected_value));
    EXPECT_EQ(refused.steps, (std::vector<std::string>{"check replies"}));
}

// Steps that read the requests the replies answer: reply i must echo request
// i's index; the merge records request i's name; failed replies go on to the
// merge, which refuses them; refusals are kept and the loop goes on.
template <zdr::client::kept_failure Kept>
struct placed_steps {
    using state_type = journal_state;
    struct decoded {
        reply_error failure;
    };
    static constexpr bool checks_position = true;
    static constexpr zdr::client::kept_failure keep_going = Kept;

    static std::mutex& node_lock(state_type& s) { return s.lock; }
    static void failed_into(state_type& s, const chord_carrier_reply& reply, decoded& d)
    {
        s.steps.push_back("failed into");
        d.failure = reply.result.error;
    }
    static reply_error read_reply(state_type& s, const chord_carrier_reply& reply, decoded&)
    {
        s.steps.push_back("read reply");
        s.locked_in_read = held(s.lock);
        s.merged.push_back(static_cast<std::uint8_t>(reply.result.value));
        return {};
    }
    static reply_error merge(state_type& s, const decoded& d, const zdr::client::reply_place& place)
    {
        s.steps.push_back("merge " + place.name());
        return d.failure;
    }
};

TEST(ReplyLoop, PlacedRepliesAreCheckedAgainstTheirRequestsAndRefusalsKeptUnderTheNodeLock)
{
    const auto denied = make_error_code(zdr::kernel::error::access_denied);
    const auto missing = make_error_code(zdr::kernel::error::entry_not_found);
    zdr::chord::carrier_batch batch;
    batch.names = {"a", "b", "c", "d", "e"};
    batch.requests.resize(5);
    for (std::size_t i = 0; i < 5; ++i) batch.requests[i].index = 10 + i;
    replies r;
    r.content({}).content({}).failure(denied).content({}).failure(missing);
    const std::uint64_t echoed[] = {10, 99, 12, 13, 14}; // reply 1 answers no request of its place
    for (std::size_t i = 0; i < 5; ++i) {
        r.list[i].index = echoed[i];
        r.list[i].result.value = static_cast<std::int64_t>(100 + i);
    }
    const std::vector<std::string> steps{"read reply", "merge a", "failed into", "merge c",
                                         "read reply", "merge d", "failed into", "merge e"};
    {
        zdr::client::node_trace trace;
        trace.set_enabled(true);
        journal_state s;
        s.trace = &trace;
        EXPECT_EQ(zdr::client::consume_node_replies<placed_steps<zdr::client::kept_failure::last>>(s, batch, r.span()),
                  missing);
        EXPECT_EQ(s.steps, steps);
        EXPECT_EQ(s.merged, (std::vector<std::uint8_t>{100, 103}));
        EXPECT_TRUE(s.locked_in_read);
        ASSERT_EQ(trace.entries().size(), 4u) << "a misplaced reply is not traced";
        EXPECT_EQ(trace.entries()[1].node, "node 3");
    }
    journal_state first;
    EXPECT_EQ(zdr::client::consume_node_replies<placed_steps<zdr::client::kept_failure::first>>(first, batch, r.span()),
              make_error_code(zdr::chord::error::unexpected_reply));
    EXPECT_EQ(first.steps, steps);
}

// Steps that find the target before the failure test, and record a failed
// reply in its slot: an unknown slot ends the loop whatever the reply says.
struct slot_steps {
    using state_type = journal_state;
    struct target_type {
        journal_state* state = nullptr;
        std::size_t slot = 0;
    };
    using decoded = std::uint8_t;
    static constexpr bool target_first = true;
    static constexpr bool ends_at_deadline = false;

    static std::expected<target_type, reply_error> target(state_type& s, const chord_carrier_reply& reply)
    {
        s.steps.push_back("target");
        if (reply.index >= 2) return std::unexpected{make_error_code(zdr::kernel::error::unexpected_value)};
        return target_type{&s, static_cast<std::size_t>(reply.index)};
    }
    static void failed_into(const target_type& t, const chord_carrier_reply&, decoded& d)
    {
        t.state->steps.push_back("failed into");
        d = 0xFF;
    }
    static reply_error read(const target_type& t, zdr::serialization::input_span& in, decoded& d)
    {
        t.state->steps.push_back("read");
        return zdr::serialization::read_byte(in, d);
    }
    static std::mutex& lock(const target_type& t) { return t.state->lock; }
    static void merge(const target_type& t, const decoded& d)
    {
        t.state->steps.push_back("merge " + std::to_string(t.slot));
        t.state->merged.push_back(d);
    }
};

TEST(ReplyLoop, TargetsFoundFirstRecordFailedRepliesAndStepsMayReadPastTheDeadline)
{
    zdr::test::manual_clock clock;
    const zdr::network::call_deadline deadline{clock, std::chrono::milliseconds{10}};
    clock.sleep_for(std::chrono::milliseconds{20});
    ASSERT_TRUE(zdr::network::call_deadline_passed());
    journal_state s;
    replies r;
    r.failure(make_error_code(zdr::kernel::error::entry_not_found))
        .content({7})
        .failure(make_error_code(zdr::kernel::error::access_denied));
    r.list[1].index = 1;
    r.list[2].index = 2;
    EXPECT_EQ(zdr::client::consume_node_replies<slot_steps>(s, r.span()),
              make_error_code(zdr::kernel::error::unexpected_value));
    EXPECT_EQ(s.steps,
              (std::vector<std::string>{"target", "failed into", "merge 0", "target", "read", "merge 1", "target"}));
    EXPECT_EQ(s.merged, (std::vector<std::uint8_t>{0xFF, 7}));
}

TEST(ReplyLoop, ClientIdsNameTheirTargets)
{
    zdr::test::log_capture log;
    boost::unordered_flat_map<std::uint64_t, std::size_t> targets{{4, 0}, {9, 1}};
    chord_carrier_reply reply;
    reply.index = 9;
    const auto known = zdr::client::client_id_target(targets, reply, "reading things", 2);
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(*known, 1u);
    reply.index = 5;
    const auto unknown = zdr::client::client_id_target(targets, reply, "reading things", 2);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), make_error_code(zdr::kernel::error::unexpected_value));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"index out of range while reading things: 5/2"}));
}

} // namespace

} // namespace test_reply_loop
