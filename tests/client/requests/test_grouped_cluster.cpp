// Batch entry operations and grouped requests against rings of node doubles.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "tests/client/requests/cluster_fixture.hpp"
#include "tests/support/node/node_wire.hpp"
#include "zdr/client/requests/grouped_requests.hpp"

namespace {

using namespace zdr;
using client::batch_entry;
using client::batch_kind;

// Runs batches of entry operations from a client against a ring of in-process nodes and checks the
// per-entry results, the nodes' stored state and the messages sent. Arguments go into an entry's p
// slots, and run_batch or run_read_batch writes the result code and output values back into the
// same entry. Tests that need a misbehaving node install a request hook, which can replace the
// answer or close the connection. Hooks go in after any setup writes, so that those are answered
// normally. The last two tests call the shuffle and grouping functions directly, without a
// cluster.
batch_entry op(batch_kind kind, const std::string& name)
{
    batch_entry e;
    e.kind = static_cast<std::int32_t>(kind);
    e.alias = name.c_str();
    return e;
}

// The parameter is the number of nodes. With one node every entry lands in the same group; with
// three the batch has to be split by owner and the results put back in the caller's order.
class batch_on_ring : public ::testing::TestWithParam<std::size_t> {};

TEST_P(batch_on_ring, PutGetUpdateAddOnKeysSpreadOverTheRing)
{
    test::cluster_fixture f{GetParam()};
    ASSERT_EQ(f.connected(), zdr_e_ok);
    const auto names = f.spread_names("spread/", 9);
    std::vector<batch_entry> puts;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto e = op(batch_kind::put_integer, names[i]);
        e.p[0] = 100 + i;
        puts.push_back(e);
    }
    ASSERT_EQ(client::run_batch(f.handle(), puts), zdr_e_ok);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(puts[i].result, zdr_e_ok) << names[i];
        // Looks at what the nodes hold instead of the client's reply, so a put that was
        // acknowledged but stored in the wrong place would be noticed.
        const auto stored = f.committed(names[i]);
        ASSERT_TRUE(stored) << names[i] << " is on its owner";
        EXPECT_EQ(stored->number, static_cast<std::int64_t>(100 + i));
    }

    // One batch mixing reads, adds and updates, with one entry that does not
    // exist and one that does not exist yet.
    const std::string missing = "spread/missing";
    const std::string fresh = "spread/fresh";
    std::vector<batch_entry> mixed;
    // Exactly one operation is pushed per name, so mixed[i] belongs to names[i] in the checks
    // below. The two extra entries then sit at names.size() and names.size() + 1.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i % 3 == 0) mixed.push_back(op(batch_kind::get_integer, names[i]));
        if (i % 3 == 1) {
            auto e = op(batch_kind::add_integer, names[i]);
            // An addition takes its increment in p[1] and returns the new total in p[0]. For i = 1
            // the stored 101 becomes 106, which is the 105 + i expected below.
            e.p[1] = 5;
            mixed.push_back(e);
        }
        if (i % 3 == 2) {
            auto e = op(batch_kind::update_integer, names[i]);
            e.p[0] = 7;
            mixed.push_back(e);
        }
    }
    mixed.push_back(op(batch_kind::get_integer, missing));
    auto create = op(batch_kind::update_integer, fresh);
    create.p[0] = 1;
    mixed.push_back(create);
    ASSERT_EQ(client::run_batch(f.handle(), mixed), zdr_e_ok) << "entry failures do not fail the batch";
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(mixed[i].result, zdr_e_ok);
        if (i % 3 == 0) {
            EXPECT_EQ(mixed[i].p[0], 100 + i);
        } else if (i % 3 == 1) {
            EXPECT_EQ(mixed[i].p[0], 105 + i);
        } else {
            EXPECT_EQ(f.committed(names[i])->number, 7);
        }
    }
    // The failure stays with its own entry: the missing name reports not found while the entries
    // around it succeed.
    EXPECT_EQ(mixed[names.size()].result, zdr_e_alias_not_found);
    // An update of a name that does not exist creates it, and the result code tells this apart
    // from a plain success.
    EXPECT_EQ(mixed[names.size() + 1].result, zdr_e_ok_created);

    // Blobs: put, then read back through the tracked reply buffer.
    const std::string blob = "spread/blob";
    const char content[] = "payload bytes";
    auto put = op(batch_kind::put_blob, blob);
    put.set_pointer(0, content);
    // Slot 0 holds the content pointer and slot 1 its size. The terminating zero of the literal is
    // left out, so 13 bytes are stored.
    put.p[1] = sizeof content - 1;
    std::vector<batch_entry> one{put};
    ASSERT_EQ(client::run_batch(f.handle(), one), zdr_e_ok);
    std::vector<batch_entry> get{op(batch_kind::get_blob, blob)};
    ASSERT_EQ(client::run_batch(f.handle(), get), zdr_e_ok);
    ASSERT_EQ(get[0].p[1], sizeof content - 1);
    EXPECT_EQ(std::memcmp(get[0].pointer(0), content, sizeof content - 1), 0);
    // The buffer behind a blob read is registered with the handle's tracker. The test gives it
    // back once the comparison is done, so the pointer must not be used after this.
    f.handle().tracker().untrack(get[0].pointer(0));
}

TEST_P(batch_on_ring, RemovalKindsAreRefusedBeforeAnythingIsSent)
{
    test::cluster_fixture f{GetParam()};
    ASSERT_EQ(f.connected(), zdr_e_ok);
    const std::string a = "refused/a", b = "refused/b", c = "refused/c";
    // The refused kind stands last on purpose of the check: code that validated entries while
    // sending them would already have sent the put and the get.
    std::vector<batch_entry> batch{op(batch_kind::put_integer, a), op(batch_kind::get_integer, b),
                                   op(batch_kind::remove_double, c)};
    const auto before = f.requests();
    EXPECT_EQ(client::run_batch(f.handle(), batch), zdr_e_not_implemented);
    EXPECT_EQ(batch[2].result, zdr_e_not_implemented);
    // The request counts per node are unchanged and the first name is not stored, so the whole
    // batch is checked before any of it leaves the client.
    EXPECT_EQ(f.requests(), before);
    EXPECT_FALSE(f.committed(a));
}

// Applies to each TEST_P of this suite, including the read batch test further down.
INSTANTIATE_TEST_SUITE_P(Rings, batch_on_ring, ::testing::Values(1, 3));

TEST(GroupedRequests, OnlyTheOwningNodesAreContacted)
{
    test::cluster_fixture f{3};
    ASSERT_EQ(f.connected(), zdr_e_ok);
    // All four names belong to node 1, so the counters of nodes 0 and 2 must not move and node 1
    // must receive a single message.
    const auto names = f.names_on(1, "owned/", 4);
    std::vector<batch_entry> batch;
    for (const auto& n : names) batch.push_back(op(batch_kind::put_integer, n));
    const auto before = f.requests();
    ASSERT_EQ(client::run_batch(f.handle(), batch), zdr_e_ok);
    const auto after = f.requests();
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1] + 1) << "one batch for the four entries";
    EXPECT_EQ(after[2], before[2]);
    for (const auto& n : names) EXPECT_TRUE(f.store(1).find(std::string_view{n}));
}

// Answers a batch with the node's own replies, edited.
void edit_replies(test::cluster_fixture& f, std::size_t node,
                  std::function<chord::chord_message(chord::carrier_replies)> edit)
{
    // The hook sees each message that reaches the node. Returning a default request_fault lets the
    // node answer as usual, so only batches of carrier requests are affected. It holds the fixture
    // by reference and the node index and edit by value, since those two are gone once this
    // function returns.
    f.cluster().node(node).set_request_hook([&f, node, edit](const chord::chord_message& m) {
        test::node::request_fault fault;
        if (!std::holds_alternative<chord::carrier_requests>(m)) return fault;
        test::node::answer_storage storage;
        // The node's own core handles the batch first, so writes really are applied and the
        // replies are correct until edit changes them. The storage is kept in scope until the
        // edited message has been encoded.
        chord::chord_message answer = f.cluster().node(node).core().handle(m, storage);
        auto* replies = std::get_if<chord::carrier_replies>(&answer);
        if (replies == nullptr) return fault;
        const chord::chord_message edited = edit(*replies);
        // The edited message is sent as ready-made bytes in place of the node's answer, which is
        // how a reply can be malformed at a level the node itself would not produce.
        fault.action = test::node::reply_action::send_bytes;
        fault.raw = test::node::pack_frame(test::node::encode_message(edited), 1, nullptr);
        return fault;
    });
}

// The parameter is again the ring size. All names live on node 0, so the edited node is the one
// that answers on both rings.
class reply_checks : public ::testing::TestWithParam<std::size_t> {};

TEST_P(reply_checks, AReplyCountThatDoesNotMatchIsCaught)
{
    test::cluster_fixture f{GetParam()};
    ASSERT_EQ(f.connected(), zdr_e_ok);
    const auto names = f.names_on(0, "count/", 4);
    edit_replies(f, 0, [](chord::carrier_replies r) {
        // Four requests then get three replies. Every entry must fail, also the three whose
        // replies are still present, because a short list does not show which request went
        // unanswered.
        r.pop_back();
        return chord::chord_message{std::move(r)};
    });
    std::vector<batch_entry> batch;
    for (const auto& n : names) batch.push_back(op(batch_kind::put_integer, n));
    EXPECT_EQ(client::run_batch(f.handle(), batch), zdr_e_invalid_reply);
    for (const auto& e : batch) EXPECT_EQ(e.result, zdr_e_invalid_reply);
}

TEST_P(reply_checks, OneCarrierReplyForABatchIsAnError)
{
    test::cluster_fixture f{GetParam()};
    ASSERT_EQ(f.connected(), zdr_e_ok);
    const auto names = f.names_on(0, "single/", 3);
    // A successful single reply: it answers none of the three requests.
    edit_replies(f, 0, [](chord::carrier_replies r) { return chord::chord_message{r.front()}; });
    std::vector<batch_entry> batch;
    for (const auto& n : names) {
        batch.push_back(op(batch_kind::update_integer, n));
        batch.back().p[0] = 3;
    }
    EXPECT_EQ(client::run_batch(f.handle(), batch), zdr_e_invalid_reply);
    for (const auto& e : batch) EXPECT_EQ(e.result, zdr_e_invalid_reply);
}

TEST_P(reply_checks, AnEchoedIndexIsCheckedAgainstTheNodesOwnBatch)
{
    test::cluster_fixture f{GetParam()};
    ASSERT_EQ(f.connected(), zdr_e_ok);
    const auto names = f.names_on(0, "echo/", 3);
    // The second reply claims the third request's index: it would answer
    // entry 2 twice and entry 1 never.
    edit_replies(f, 0, [](chord::carrier_replies r) {
        r[1].index = 2;
        return chord::chord_message{std::move(r)};
    });
    std::vector<batch_entry> batch;
    // Nothing was stored under these names, so unedited replies would say not found. Getting
    // zdr_e_invalid_reply instead shows that the index check comes before the replies are used.
    for (const auto& n : names) batch.push_back(op(batch_kind::get_integer, n));
    EXPECT_EQ(client::run_batch(f.handle(), batch), zdr_e_invalid_reply);
    for (const auto& e : batch) EXPECT_EQ(e.result, zdr_e_invalid_reply);
}

// The same checks on a batch of reads small enough to run as the calling
// thread's round (run_read_batch).
TEST_P(reply_checks, ReadBatchesOnTheCallingThreadCheckTheRepliesAlike)
{
    struct edit_case {
        const char* what;
        std::function<chord::chord_message(chord::carrier_replies)> edit;
    };
    const edit_case cases[] = {
        {"a reply missing",
         [](chord::carrier_replies r) {
             r.pop_back();
             return chord::chord_message{std::move(r)};
         }},
        {"one carrier reply", [](chord::carrier_replies r) { return chord::chord_message{r.front()}; }},
        {"an index echoed twice",
         [](chord::carrier_replies r) {
             r[1].index = 2;
             return chord::chord_message{std::move(r)};
         }},
    };
    for (const edit_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh cluster per case leaves no hook from the previous one, so the puts below meet a
        // node that answers normally.
        test::cluster_fixture f{GetParam()};
        ASSERT_EQ(f.connected(), zdr_e_ok);
        const auto names = f.names_on(0, "read-check/", 3);
        // Entries that exist: a single carrier reply is then a success that
        // answers none of the three requests.
        std::vector<batch_entry> puts;
        for (const auto& n : names) puts.push_back(op(batch_kind::put_integer, n));
        ASSERT_EQ(client::run_batch(f.handle(), puts), zdr_e_ok);
        // Installed after the puts; earlier, their replies would be edited too and the setup would
        // fail.
        edit_replies(f, 0, c.edit);
        std::vector<batch_entry> batch;
        for (const auto& n : names) batch.push_back(op(batch_kind::get_integer, n));
        EXPECT_EQ(client::run_read_batch(f.handle(), batch), zdr_e_invalid_reply);
        for (const auto& e : batch) EXPECT_EQ(e.result, zdr_e_invalid_reply);
    }
}

INSTANTIATE_TEST_SUITE_P(Rings, reply_checks, ::testing::Values(1, 3));

// Reads through run_read_batch: on the calling thread's round when few, as
// run_batch's otherwise; the values, blobs and missing entries come back
// the same way on every node.
TEST_P(batch_on_ring, ReadBatchesGiveWhatWasWritten)
{
    test::cluster_fixture f{GetParam()};
    ASSERT_EQ(f.connected(), zdr_e_ok);
    // Above the calling thread's bound too: that batch goes as run_batch's.
    const std::size_t count = client::calling_thread_read_entries + 6;
    const auto names = f.spread_names("reads/", count);
    // Blobs of up to 2,760 bytes: replies of more than one 1,500-byte receive.
    std::string text(40 * count, ' ');
    // The repeating alphabet makes a shifted or misplaced piece of a reply show up in memcmp,
    // which a text of equal bytes would not.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    std::vector<batch_entry> puts;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i % 2 == 0) {
            auto e = op(batch_kind::put_integer, names[i]);
            // Values at both ends of the signed range: i = 4 stores INT64_MIN + 4 and i = 2 stores
            // INT64_MAX - 2. They travel through the unsigned slot, so a lost sign or a narrowed
            // integer would change them.
            e.p[0] = static_cast<std::uint64_t>(i % 4 == 0 ? INT64_MIN + static_cast<std::int64_t>(i)
                                                           : INT64_MAX - static_cast<std::int64_t>(i));
            puts.push_back(e);
        } else {
            auto e = op(batch_kind::put_blob, names[i]);
            e.set_pointer(0, text.data());
            // The size grows with the index, 40 bytes for i = 1 and 120 for i = 3. The text has 40
            // * count bytes, so even the last blob stays inside it.
            e.p[1] = 40 * i; // its first 40 i bytes
            puts.push_back(e);
        }
    }
    ASSERT_EQ(client::run_batch(f.handle(), puts), zdr_e_ok);
    // One entry, a few, exactly the bound of the calling thread, and more than the bound: both
    // sides of the switch between the two paths are covered.
    for (const std::size_t size : {std::size_t{1}, std::size_t{7}, client::calling_thread_read_entries, count}) {
        SCOPED_TRACE(size);
        std::vector<batch_entry> reads;
        const std::string missing = "reads/missing";
        // The last place is kept for the missing name, hence i + 1 < size. With size 1 the loop
        // does not run and the batch consists of the missing entry alone.
        for (std::size_t i = 0; i + 1 < size; ++i)
            reads.push_back(op(i % 2 == 0 ? batch_kind::get_integer : batch_kind::get_blob, names[i]));
        reads.push_back(op(batch_kind::get_integer, missing));
        ASSERT_EQ(client::run_read_batch(f.handle(), reads), zdr_e_ok);
        for (std::size_t i = 0; i + 1 < size; ++i) {
            SCOPED_TRACE(names[i]);
            ASSERT_EQ(reads[i].result, zdr_e_ok);
            if (i % 2 == 0) {
                EXPECT_EQ(static_cast<std::int64_t>(reads[i].p[0]), i % 4 == 0
                                                                        ? INT64_MIN + static_cast<std::int64_t>(i)
                                                                        : INT64_MAX - static_cast<std::int64_t>(i));
            } else {
                ASSERT_EQ(reads[i].p[1], 40 * i);
                EXPECT_EQ(std::memcmp(reads[i].pointer(0), text.data(), 40 * i), 0);
                // Each blob of each round has its own buffer, so each is given back before the
                // next round reads the same names again.
                f.handle().tracker().untrack(reads[i].pointer(0));
            }
        }
        EXPECT_EQ(reads.back().result, zdr_e_alias_not_found);
    }
}

// A batch that writes is never written twice, even when handed to
// run_read_batch: a node that applies it and drops the connection before
// answering leaves the addition applied once.
TEST(GroupedRequests, AReadBatchHoldingAWriteIsWrittenOnce)
{
    test::cluster_fixture f{3};
    ASSERT_EQ(f.connected(), zdr_e_ok);
    const auto names = f.names_on(1, "once/", 2);
    std::vector<batch_entry> put{op(batch_kind::put_integer, names[0])};
    // The starting value lets the final number tell how often the addition ran: 42 after one run,
    // 44 after two.
    put[0].p[0] = 40;
    ASSERT_EQ(client::run_batch(f.handle(), put), zdr_e_ok);
    std::atomic<int> seen{0};
    f.cluster().node(1).set_request_hook([&f, &seen](const chord::chord_message& m) {
        test::node::request_fault fault;
        // The counter is only raised for carrier batches, because the left side of || is tested
        // first. The first batch goes on to be applied and cut off; a second one would be handled
        // normally and so would show in the sum.
        if (!std::holds_alternative<chord::carrier_requests>(m) || seen++ != 0) return fault;
        test::node::answer_storage storage;
        (void)f.cluster().node(1).core().handle(m, storage);
        fault.action = test::node::reply_action::close;
        return fault;
    });
    std::vector<batch_entry> batch{op(batch_kind::add_integer, names[0]), op(batch_kind::get_integer, names[1])};
    batch[0].p[1] = 2;
    // The caller gets an error although the addition took effect. The client cannot tell the two
    // apart, which is why it must not send a write again by itself.
    EXPECT_NE(client::run_read_batch(f.handle(), batch), zdr_e_ok);
    EXPECT_EQ(seen.load(), 1);
    ASSERT_TRUE(f.committed(names[0]));
    EXPECT_EQ(f.committed(names[0])->number, 42);
}

TEST(GroupedRequests, TheRequestContextTravelsWithEveryRequest)
{
    test::cluster_fixture f{3};
    ASSERT_EQ(f.connected(), zdr_e_ok);
    // The nodes may run their hooks at the same time, so the mutex guards the shared vector, here
    // and in the checks below.
    std::mutex lock;
    std::vector<std::pair<std::uint16_t, std::size_t>> seen; // flags, context size
    for (std::size_t i = 0; i < f.size(); ++i)
        f.cluster().node(i).set_request_hook([&](const chord::chord_message& m) {
            if (const auto* v = std::get_if<chord::carrier_requests>(&m)) {
                std::lock_guard guard{lock};
                // One pair is stored per request, not per message, so the count is six however the
                // names are divided among the nodes.
                for (const auto& r : *v) seen.emplace_back(r.flags, r.context.size());
            }
            return test::node::request_fault{};
        });
    f.handle().properties().set_enabled(false);
    const auto names = f.spread_names("context/", 6);
    std::vector<batch_entry> batch;
    for (const auto& n : names) batch.push_back(op(batch_kind::put_integer, n));
    ASSERT_EQ(client::run_batch(f.handle(), batch), zdr_e_ok);
    {
        std::lock_guard guard{lock};
        ASSERT_EQ(seen.size(), 6u);
        for (auto [flags, size] : seen) {
            EXPECT_EQ(flags, chord::flag_grouped) << "no context: the flags as given";
            EXPECT_EQ(size, 0u);
        }
        // Emptied so that the six requests of the second batch can be counted from zero.
        seen.clear();
    }
    f.handle().properties().set_enabled(true);
    ASSERT_EQ(f.handle().properties().put("desk", "rates"), zdr_e_ok);
    // The same entries are reused as reads of the names just stored; only the kind needs to
    // change.
    for (auto& e : batch) e.kind = static_cast<std::int32_t>(batch_kind::get_integer);
    ASSERT_EQ(client::run_batch(f.handle(), batch), zdr_e_ok);
    std::lock_guard guard{lock};
    ASSERT_EQ(seen.size(), 6u);
    for (auto [flags, size] : seen) {
        EXPECT_EQ(flags, chord::flag_grouped | chord::flag_has_context);
        // Only a non-empty context is required, so the test does not depend on how the properties
        // are encoded.
        EXPECT_GE(size, 1u);
    }
}

TEST(GroupedRequests, ShuffleDrawsAndRejections)
{
    std::vector<chord::node_info> two(2);
    two[0].id.words[0] = 1;
    two[1].id.words[0] = 2;
    // The caller owns the generator state and passes it by reference. The second call continues
    // from where the first stopped, so the same two nodes can get a different order.
    std::uint64_t state = 0;
    client::routing::shuffle_nodes(two, state);
    EXPECT_EQ(state, 2531011u);
    EXPECT_EQ(two[0].id.words[0], 1u) << "j = 1: no swap";
    client::routing::shuffle_nodes(two, state);
    EXPECT_EQ(two[0].id.words[0], 2u) << "an even draw: j = 0, swapped";
}

TEST(GroupedRequests, GroupingOnASnapshotThatLeavesAKeyUncovered)
{
    // The key is placed in words[3], and a node that is not reachable keeps a default endpoint.
    // The port repeats the key only to give each node its own address.
    auto node = [](std::uint64_t top, bool reachable) {
        chord::node_info n;
        n.id.words[3] = top;
        if (reachable) n.endpoint = {boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(top)};
        return n;
    };
    // Three consistent arcs; node 30's own arc has no endpoint, so no key in
    // (20, 30] has a usable owner.
    client::transaction_token token;
    token.ring = {chord::arc{node(30, true), node(10, true), node(20, true)},
                  chord::arc{node(10, true), node(20, true), node(30, true)},
                  chord::arc{node(20, true), node(30, false), node(10, true)}};
    chord::carrier_batch batch;
    // Deliberately unsorted. Key 15 falls to node 20, key 25 to node 30, and key 5 to node 10,
    // whose range wraps round from 30. Names and requests are pushed together so that the same
    // position refers to the same entry in both.
    for (std::uint64_t top : {15u, 25u, 5u}) {
        chord::chord_carrier_request r;
        r.id.words[3] = top;
        batch.names.push_back(std::to_string(top));
        batch.requests.push_back(r);
    }
    // Under strict grouping the one uncovered key, 25, makes the whole call fail.
    auto strict = client::make_grouping_record(token);
    EXPECT_EQ(client::group_carrier_requests_by_node(batch, *strict, chord::strict_grouping),
              zdr::chord::error::unstable_ring);
    auto lenient = client::make_grouping_record(token);
    // Lenient grouping leaves key 25 out and still succeeds, so a caller has to compare the groups
    // with its batch to find dropped entries.
    ASSERT_FALSE(client::group_carrier_requests_by_node(batch, *lenient, chord::lenient_grouping));
    ASSERT_EQ(lenient->groups.size(), 2u);
    auto first = lenient->groups.begin();
    auto second = std::next(first);
    EXPECT_LT(first->node, second->node);
    // Groups are ordered by node and not by position in the batch: key 5 came last but belongs to
    // the lowest node, 10.
    EXPECT_EQ(first->batch.names, std::vector<std::string>{"5"});
    EXPECT_EQ(second->batch.names, std::vector<std::string>{"15"});
}

} // namespace
