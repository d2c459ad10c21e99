/*
 * Runs the put, get and add operations on integer entries against three node doubles. The fixture
 * holds a connected handle, and request hooks on the nodes can break a connection to show which
 * operations are sent again. Reads may be repeated, while an addition must go out once, because a
 * second one would change the value again. Further tests cover unusable handles, the spread of
 * entries over the nodes and concurrent additions.
 */
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/client/metadata/cluster_fixture.hpp"
#include "tests/support/node/node_core.hpp"
#include "zdr/client/metadata/int_entries.hpp"

namespace {

using namespace zdr;
using namespace zdr::client;
using test::node::reply_action;
using test::node::request_fault;

// The operation code of a carrier request, or -1.
int operation_of(const chord::chord_message& m)
{
    // Other message kinds leave the pointer null and give -1, which matches neither code the hooks
    // below compare with.
    const auto* c = std::get_if<chord::chord_carrier_request>(&m);
    return c == nullptr ? -1 : test::node::operation_of(*c);
}

// The base class is built before `h` is initialised and destroyed after it, so the handle connects
// to an existing cluster and goes away first.
struct IntEntries : test::three_nodes {
    std::unique_ptr<handle> h = connect();

    // Installs `hook` on every node.
    void hook_all(const test::node::request_hook& hook)
    {
        // Every node gets the hook because the node owning an entry follows from its id, which the
        // tests need not work out.
        for (std::size_t i = 0; i < cluster.size(); ++i) cluster.node(i).set_request_hook(hook);
    }
};

TEST_F(IntEntries, PutGetAdd)
{
    const named_id e = make_named_id("counter");
    std::int64_t v = 99;
    EXPECT_EQ(int_entry_get(h.get(), e, v), zdr_e_alias_not_found);
    EXPECT_EQ(v, 99) << "a failed read leaves the destination alone";
    EXPECT_EQ(int_entry_add(h.get(), e, 1), zdr_e_alias_not_found);

    ASSERT_EQ(int_entry_put(h.get(), e, -5), zdr_e_ok);
    // A put creates and does not overwrite: the refused 7 leaves -5 in place, as the next read
    // shows.
    EXPECT_EQ(int_entry_put(h.get(), e, 7), zdr_e_alias_already_exists);
    ASSERT_EQ(int_entry_get(h.get(), e, v), zdr_e_ok);
    EXPECT_EQ(v, -5);

    std::int64_t after = 0;
    ASSERT_EQ(int_entry_add(h.get(), e, 12, &after), zdr_e_ok);
    EXPECT_EQ(after, 7);
    ASSERT_EQ(int_entry_add(h.get(), e, INT64_MIN), zdr_e_ok);
    ASSERT_EQ(int_entry_get(h.get(), e, v), zdr_e_ok);
    // The sum 7 + INT64_MIN is -9223372036854775801. It is computed unsigned here and then
    // converted to the signed value with the same bits.
    EXPECT_EQ(v, static_cast<std::int64_t>(7ull + 0x8000000000000000ull));
}

TEST_F(IntEntries, InvalidHandleSendsNothing)
{
    // The requests made while the fixture connected are already in this count, so the difference
    // belongs to the three calls alone.
    std::size_t before = 0;
    for (std::size_t i = 0; i < cluster.size(); ++i) before += cluster.node(i).requests();
    std::int64_t v = 0;
    const named_id e = make_named_id("x");
    EXPECT_EQ(int_entry_get(nullptr, e, v), zdr_e_invalid_handle);
    EXPECT_EQ(int_entry_put(nullptr, e, 1), zdr_e_invalid_handle);
    EXPECT_EQ(int_entry_add(nullptr, e, 1, &v), zdr_e_invalid_handle);
    std::size_t after = 0;
    for (std::size_t i = 0; i < cluster.size(); ++i) after += cluster.node(i).requests();
    EXPECT_EQ(after, before);
}

TEST_F(IntEntries, NotConnected)
{
    // Unlike the null handle above, this one exists but was not connected, and it gets an error of
    // its own.
    handle fresh{test::handle_options_for_tests()};
    std::int64_t v = 0;
    EXPECT_EQ(int_entry_get(&fresh, make_named_id("x"), v), zdr_e_not_connected);
}

// Entries of many names land on all three nodes; each is read back from its owner.
TEST_F(IntEntries, EntriesSpreadOverTheRing)
{
    std::set<zdr::id> owners;
    for (int i = 0; i < 30; ++i) {
        const named_id e = make_named_id("n" + std::to_string(i));
        ASSERT_EQ(int_entry_put(h.get(), e, i), zdr_e_ok);
        owners.insert(owner_of(e.id).self().node.id);
    }
    EXPECT_EQ(owners.size(), 3u);
    for (int i = 0; i < 30; ++i) {
        // The values stored are 0 to 29, so -1 can't pass for one that was read.
        std::int64_t v = -1;
        ASSERT_EQ(int_entry_get(h.get(), make_named_id("n" + std::to_string(i)), v), zdr_e_ok);
        EXPECT_EQ(v, i);
    }
}

// Eight threads (one handle each) add concurrently: every addition answers
// the value right after it, so the answers are exactly 1..total.
TEST_F(IntEntries, ConcurrentAddsAreAtomic)
{
    const named_id e = make_named_id("shared counter");
    ASSERT_EQ(int_entry_put(h.get(), e, 0), zdr_e_ok);
    constexpr int threads = 8;
    constexpr int per_thread = 100;
    // The outer vector has its full size before the threads start and each thread appends to its
    // own element, so no lock is needed.
    std::vector<std::vector<std::int64_t>> answers(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            auto mine = connect();
            for (int i = 0; i < per_thread; ++i) {
                std::int64_t v = 0;
                // A failed ASSERT leaves just this lambda. The thread then ends with fewer
                // answers, which the size check after the join reports.
                ASSERT_EQ(int_entry_add(mine.get(), e, 1, &v), zdr_e_ok);
                answers[static_cast<std::size_t>(t)].push_back(v);
            }
        });
    }
    for (auto& th : pool) th.join();
    std::vector<std::int64_t> all;
    for (const auto& a : answers) all.insert(all.end(), a.begin(), a.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(threads * per_thread));
    // A lost update would show up as a value answered twice and another one missing from 1 to 800.
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<std::int64_t>(i + 1));
    std::int64_t final_value = 0;
    ASSERT_EQ(int_entry_get(h.get(), e, final_value), zdr_e_ok);
    EXPECT_EQ(final_value, threads * per_thread);
}

// A read whose node drops the connection twice succeeds on the third attempt.
TEST_F(IntEntries, ReadsAreRetried)
{
    const named_id e = make_named_id("retried");
    ASSERT_EQ(int_entry_put(h.get(), e, 42), zdr_e_ok);
    std::atomic<int> reads{0};
    hook_all([&](const chord::chord_message& m) {
        request_fault f;
        // The order of the two conditions matters: other requests must not advance the counter.
        // Reads 1 and 2 are cut off, read 3 goes through.
        if (operation_of(m) == 1 && ++reads <= 2) f.action = reply_action::close;
        return f;
    });
    std::int64_t v = 0;
    EXPECT_EQ(int_entry_get(h.get(), e, v), zdr_e_ok);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(reads.load(), 3);
}

// An addition whose reply is lost after the node applied it is not sent
// again: the failure is reported and the entry holds one addition.
TEST_F(IntEntries, AnAdditionIsNeverAppliedTwice)
{
    const named_id e = make_named_id("once");
    ASSERT_EQ(int_entry_put(h.get(), e, 0), zdr_e_ok);
    std::atomic<int> adds{0};
    hook_all([&](const chord::chord_message& m) {
        request_fault f;
        // Just the first addition loses its reply. A repeated one would succeed and leave 10 in
        // the entry with a count of 2.
        if (operation_of(m) == 72 && ++adds == 1) f.action = reply_action::close_mid_frame;
        return f;
    });
    std::int64_t v = 0;
    EXPECT_TRUE(is_failure(int_entry_add(h.get(), e, 5, &v)));
    EXPECT_EQ(adds.load(), 1);
    // The empty hook ends the fault injection before the entry is read back.
    hook_all({});
    ASSERT_EQ(int_entry_get(h.get(), e, v), zdr_e_ok);
    EXPECT_EQ(v, 5);
}

} // namespace
