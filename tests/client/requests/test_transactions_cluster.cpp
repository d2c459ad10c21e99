// Transactions against rings of node doubles: one-step commit, two-phase
// commit, rollbacks, and what the nodes hold afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/client/requests/cluster_fixture.hpp"
#include "zdr/client/requests/transaction.hpp"

namespace {

using namespace zdr;
using client::transaction;
using client::transaction_state;

// A put (or an update) of an integer entry inside the transaction.
zdr_error_t put(transaction& tx, const std::string& name, std::int64_t value,
                client::batch_kind kind = client::batch_kind::put_integer)
{
    client::batch_entry e;
    e.kind = static_cast<std::int32_t>(kind);
    // The entry borrows the characters of name instead of owning them, so name has to stay alive
    // and unchanged until the entry has been prepared.
    e.alias = name.c_str();
    e.p[0] = static_cast<std::uint64_t>(value);
    std::vector<std::shared_ptr<zdr::buffer>> buffers;
    const named_id n = make_entry_id(name);
    auto [ec, payload] = client::prepare_batch_entry(e, buffers, n);
    // The reason for a failed preparation is dropped here: the caller gets one fixed code, and the
    // transaction has not been touched yet.
    if (ec) return zdr_e_invalid_argument;
    chord::chord_carrier_request r;
    r.id = n.id;
    r.count = 1;
    r.payload_kind = payload.kind;
    r.payload = payload.bytes();
    r.context_version = chord::request_context_version;
    // The vector of buffers ends with this call, so the first buffer is handed to the transaction
    // and the payload does not depend on a local. Calling front() needs at least one buffer from
    // the preparation.
    tx.keep_alive(buffers.front());
    zdr::uuid stamp;
    return chord::ring::send_transactional_request(tx, name, r, stamp);
}

// Runs the transactions against three node doubles and logs the state requests they receive. As
// the tests below read the log, 1 is a precommit, 2 a commit, 3 a rollback and 4 the one-step
// commit.
struct transactions : ::testing::Test {
    test::cluster_fixture f{3};
    test::state_request_log log;

    void SetUp() override
    {
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
        // with a ring that did not connect.
        ASSERT_EQ(f.connected(), zdr_e_ok);
        log.attach(f.cluster());
    }

    // Opens a transaction whose token is built from key. The last flag asks for a usable
    // transaction id; TransactionsEmpty passes false there and gets a zero one. The checks are
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<transaction> begin(const std::string& key)
    {
        client::transaction_token token;
        EXPECT_EQ(chord::ring::build_transaction_token(token, f.handle(), id_of_name(key), false, true), zdr_e_ok);
        EXPECT_TRUE(client::usable_transaction_id(token.transaction));
        return std::make_unique<transaction>(f.handle(), std::move(token));
    }

    std::size_t count(std::uint8_t state)
    {
        const auto seen = log.seen();
        return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), state));
    }
};

TEST_F(transactions, OneEntryCommitsInOneStep)
{
    auto tx = begin("tx/one");
    ASSERT_EQ(put(*tx, "tx/one", 11), zdr_e_ok);
    EXPECT_FALSE(f.committed("tx/one")) << "staged until the commit";
    EXPECT_EQ(tx->precommit(zdr_e_ok), zdr_e_ok);
    EXPECT_EQ(tx->state(), transaction_state::committed_direct);
    // With a single entry, one request with state 4 takes the place of the 1 and 2 that a longer
    // transaction sends.
    EXPECT_EQ(log.seen(), std::vector<std::uint8_t>{4});
    ASSERT_TRUE(f.committed("tx/one"));
    EXPECT_EQ(f.committed("tx/one")->number, 11);
    tx->destroy();
    EXPECT_EQ(log.seen().size(), 1u) << "nothing sent at destruction";
    EXPECT_EQ(f.staged(), 0u);
}

TEST_F(transactions, SeveralEntriesArePrecommittedThenCommitted)
{
    const auto names = f.spread_names("tx/many/", 3);
    auto tx = begin(names[0]);
    // The entries get 20, 21 and 22. The update below replaces the first value, so 99 and 22 are
    // what the first and last names hold at the end.
    for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(put(*tx, names[i], 20 + i), zdr_e_ok);
    ASSERT_EQ(put(*tx, names[0], 99, client::batch_kind::update_integer), zdr_e_ok)
        << "a second write of an entry records it once";
    EXPECT_EQ(tx->entries().size(), 3u);
    EXPECT_EQ(tx->precommit(zdr_e_ok), zdr_e_ok);
    EXPECT_EQ(tx->state(), transaction_state::committed);
    const auto seen = log.seen();
    // Three entries times two phases give six requests; the fourth write adds none because its
    // entry was already recorded.
    ASSERT_EQ(seen.size(), 6u);
    // The log must show every precommit ahead of the first commit. The order of the entries within
    // a phase is left open.
    EXPECT_TRUE(std::all_of(seen.begin(), seen.begin() + 3, [](auto s) { return s == 1; }));
    EXPECT_TRUE(std::all_of(seen.begin() + 3, seen.end(), [](auto s) { return s == 2; }));
    EXPECT_EQ(f.committed(names[0])->number, 99);
    EXPECT_EQ(f.committed(names[2])->number, 22);
    EXPECT_EQ(f.staged(), 0u);
    EXPECT_EQ(tx->precommit(zdr_e_ok), zdr_e_ok);
    EXPECT_EQ(log.seen().size(), 6u) << "a committed transaction sends nothing more";
}

TEST_F(transactions, AFailureRollsBackAndLeavesTheNodesUnchanged)
{
    const auto names = f.spread_names("tx/fail/", 3);
    auto tx = begin(names[0]);
    for (const auto& n : names) ASSERT_EQ(put(*tx, n, 1), zdr_e_ok);
    // The status passed in is the outcome of the caller's own work: a failure turns the call into
    // a rollback and comes back unchanged.
    EXPECT_EQ(tx->precommit(zdr_e_alias_not_found), zdr_e_alias_not_found);
    EXPECT_EQ(tx->state(), transaction_state::rolled_back);
    EXPECT_EQ(count(3), 3u);
    EXPECT_EQ(count(1) + count(2) + count(4), 0u);
    for (const auto& n : names) EXPECT_FALSE(f.committed(n));
    EXPECT_EQ(f.staged(), 0u);
    EXPECT_EQ(put(*tx, names[0], 2), zdr_e_conflict) << "a transaction that ended takes no more requests";
}

TEST_F(transactions, DestroyingAnOpenTransactionRollsItBack)
{
    const auto names = f.spread_names("tx/open/", 2);
    auto tx = begin(names[0]);
    for (const auto& n : names) ASSERT_EQ(put(*tx, n, 1), zdr_e_ok);
    // The destructor runs here without any earlier call to precommit, so the two rollbacks counted
    // below come from destruction alone.
    tx.reset();
    EXPECT_EQ(count(3), 2u);
    for (const auto& n : names) EXPECT_FALSE(f.committed(n));
    EXPECT_EQ(f.staged(), 0u);
}

TEST_F(transactions, AFailedPrecommitRollsBackWhatWasPrecommitted)
{
    const auto names = f.spread_names("tx/prepare/", 3);
    // The owner of the first name drops the connection on a precommit; the
    // other two nodes precommit.
    log.refuse_on(f.owner(id_of_name(names[0])));
    // This attaches the log again, now with a filter that limits the refusal to state 1. The
    // rollbacks, state 3, can therefore still get through to the refusing node.
    log.attach(f.cluster(), [](std::uint8_t state) { return state == 1; });
    auto tx = begin(names[1]);
    for (const auto& n : names) ASSERT_EQ(put(*tx, n, 5), zdr_e_ok);
    EXPECT_TRUE(is_failure(tx->precommit(zdr_e_ok)));
    EXPECT_EQ(tx->state(), transaction_state::failed);
    EXPECT_EQ(count(2), 0u) << "nothing is committed";
    // The count includes the entry whose precommit failed: its node may hold a staged change too,
    // so it is rolled back with the other two.
    EXPECT_EQ(count(3), 3u) << "the precommitted entries are rolled back";
    for (const auto& n : names) EXPECT_FALSE(f.committed(n));
    EXPECT_EQ(f.staged(), 0u) << "no node keeps a precommitted change";
    tx->destroy();
    EXPECT_EQ(count(3), 3u) << "destroying a failed transaction sends nothing";
}

TEST_F(transactions, AnInformationalStatusCommits)
{
    const auto names = f.spread_names("tx/info/", 2);
    auto tx = begin(names[0]);
    for (const auto& n : names) ASSERT_EQ(put(*tx, n, 3), zdr_e_ok);
    // An informational status is not a failure, so the commit goes ahead and the same status is
    // returned in place of zdr_e_ok.
    EXPECT_EQ(tx->precommit(zdr_e_tag_already_set), zdr_e_tag_already_set);
    EXPECT_EQ(tx->state(), transaction_state::committed);
    EXPECT_EQ(count(3), 0u);
    for (const auto& n : names) EXPECT_TRUE(f.committed(n));
}

TEST_F(transactions, EntryReadsAreNeverRecorded)
{
    auto tx = begin("tx/read");
    ASSERT_EQ(put(*tx, "tx/read", 1), zdr_e_ok);
    // Requests made by the transaction are numbered from 0. The put above built its request by
    // hand and used up no number, so this read gets 0 and the next one 1.
    auto [read, ec] = tx->make_entry_request(make_entry_id("tx/read"), 0);
    ASSERT_FALSE(ec);
    EXPECT_EQ(read.index, 0u);
    EXPECT_EQ(tx->make_entry_request(make_entry_id("tx/read"), 0).first.index, 1u);
    chord::ring::entry_info_reply info;
    EXPECT_EQ(chord::ring::send_transactional_request_with_content(*tx, "tx/read", read, info), zdr_e_ok);
    EXPECT_EQ(info.type, 1) << "the transaction sees its own staged integer";
    EXPECT_EQ(tx->entries().size(), 1u);
}

TEST(TransactionsEmpty, NoEntriesNothingSent)
{
    test::cluster_fixture f{1};
    ASSERT_EQ(f.connected(), zdr_e_ok);
    test::state_request_log log;
    log.attach(f.cluster());
    client::transaction_token token;
    // Both flags are false here, which leaves the transaction id zero; the token still names the
    // first node, the only one in this ring.
    ASSERT_EQ(chord::ring::build_transaction_token(token, f.handle(), id_of_name("x"), false, false), zdr_e_ok);
    EXPECT_TRUE(token.transaction.is_zero());
    EXPECT_EQ(token.first_node, f.cluster().ring().front().node);
    transaction tx{f.handle(), token};
    // With nothing recorded, the failure is just handed back. The state still ends as rolled_back,
    // although no node was asked to roll anything back.
    EXPECT_EQ(tx.precommit(zdr_e_alias_not_found), zdr_e_alias_not_found);
    tx.destroy();
    EXPECT_EQ(tx.state(), transaction_state::rolled_back);
    EXPECT_TRUE(log.seen().empty());
}

} // namespace
