// The node double's transactions: changes carrying a transaction uuid are
// staged, seen only by that transaction, and applied or dropped by the state
// requests (operation 8) of each entry. A table whose rows another
// transaction has staged is not removed.
#include <gtest/gtest.h>

#include "tests/chord/node_double_fixture.hpp"

namespace test_node_double_transactions {

namespace {

using namespace zdr::test;
using zdr::kernel::error;

class node_transactions : public ::testing::Test, protected single_node {
protected:
    answer put(std::string_view name, std::string_view value, const zdr::uuid& txn = {})
    {
        return on(name, 31, concat({zname(name), run(value), no_expiry}), txn);
    }
    answer get(std::string_view name, const zdr::uuid& txn = {})
    {
        return on(name, 1, concat({zname(name), {0x00, 0x00, 0x00}}), txn);
    }
    answer state(std::string_view name, std::uint8_t code, const zdr::uuid& txn)
    {
        return on(name, 8, concat({zname(name), {code}}), txn);
    }
};

TEST_F(node_transactions, StateRequestLayoutCommitsTheStagedChange)
{
    const zdr::uuid txn = make_txn(1);
    ASSERT_FALSE(put("a", "staged", txn).error);
    EXPECT_EQ(get("a").error, kernel(error::entry_not_found)); // outside: not there yet
    EXPECT_EQ(get("a", txn).content, text("staged"));          // inside: seen
    EXPECT_EQ(entries().staged(txn), 1u);

    // The commit of "a": 08 00 00 02 61 00 02.
    const bytes commit = {0x08, 0x00, 0x00, 0x02, 0x61, 0x00, 0x02};
    const answer done = send(8, bytes(commit.begin() + 3, commit.end()), zdr::id_of_name("a"), txn);
    ASSERT_FALSE(done.error);
    EXPECT_TRUE(done.content.empty());
    EXPECT_EQ(get("a").content, text("staged"));
    EXPECT_EQ(entries().staged(), 0u);
    EXPECT_EQ(entries().find("a")->last_transaction, txn);
}

TEST_F(node_transactions, RollbackUndoesWritesAndRemovals)
{
    ASSERT_FALSE(put("kept", "before").error);
    const zdr::uuid txn = make_txn(2);
    ASSERT_FALSE(put("kept", "changed", txn).error);
    ASSERT_FALSE(on("kept", 12, concat({zname("kept"), {0xFF}}), txn).error); // then removed, in the transaction
    ASSERT_FALSE(put("new", "x", txn).error);
    EXPECT_EQ(get("kept", txn).error, kernel(error::entry_not_found));

    // Precommit changes nothing; rollback of every entry restores the state.
    for (const char* name : {"kept", "new"}) ASSERT_FALSE(state(name, 1, txn).error);
    EXPECT_EQ(entries().staged(txn), 2u);
    for (const char* name : {"kept", "new"}) ASSERT_FALSE(state(name, 3, txn).error);
    EXPECT_EQ(get("kept").content, text("before"));
    EXPECT_EQ(get("new").error, kernel(error::entry_not_found));
    EXPECT_EQ(entries().staged(), 0u);

    // A committed removal removes.
    ASSERT_FALSE(on("kept", 12, concat({zname("kept"), {0xFF}}), txn).error);
    ASSERT_FALSE(state("kept", 4, txn).error); // one-step commit
    EXPECT_FALSE(entries().find("kept"));
}

TEST_F(node_transactions, ConflictsAndStateRequestRules)
{
    const zdr::uuid first = make_txn(3);
    const zdr::uuid second = make_txn(4);
    ASSERT_FALSE(put("c", "1", first).error);
    EXPECT_EQ(put("c", "2", second).error, kernel(error::conflict));
    EXPECT_EQ(entries().staged(second), 0u);
    ASSERT_FALSE(put("c", "3", first).error); // the holder may change it again
    ASSERT_FALSE(state("c", 2, first).error);
    ASSERT_FALSE(put("c", "4", second).error); // free again
    ASSERT_FALSE(state("c", 3, second).error);
    EXPECT_EQ(get("c").content, text("3"));

    // Committing an entry the transaction never touched changes nothing; a
    // state request without a transaction, or with an unknown state, fails.
    EXPECT_FALSE(state("untouched", 2, first).error);
    EXPECT_FALSE(entries().find("untouched"));
    EXPECT_EQ(state("c", 2, zdr::uuid{}).error, kernel(error::unexpected_value));
    EXPECT_EQ(state("c", 9, first).error, kernel(error::unexpected_value));
}

// A table's rows are its bucket entries ("..ts.{table}.bkt.{start}"): while
// another transaction holds a staged change of one, neither the removal of
// the buckets by their prefix (183) nor the removal of the table (12) takes
// anything; the staging transaction itself may, and a bucket of another
// table whose name begins alike does not count.
TEST_F(node_transactions, ATableWithRowsStagedByAnotherTransactionStays)
{
    const std::string kept_bucket = "..ts.t.bkt.000000000000000000";
    const std::string staged_bucket = "..ts.t.bkt.000000000000001000";
    node::entry table;
    table.name = "t";
    table.type = node::entry_type::table;
    entries().put(table);
    ASSERT_FALSE(put(kept_bucket, "old").error);
    const zdr::uuid pushing = make_txn(5);
    const zdr::uuid other = make_txn(6);
    ASSERT_FALSE(put(staged_bucket, "new", pushing).error);
    ASSERT_FALSE(put("..ts.tt.bkt.000000000000000000", "x", other).error);

    const bytes by_prefix = concat({run("..ts.t.bkt."), {0x01}});
    const bytes remove_table = concat({zname("t"), {0xFF}});
    EXPECT_EQ(send(183, by_prefix, zdr::id{}).error, kernel(error::conflict));
    EXPECT_EQ(on("t", 12, remove_table).error, kernel(error::conflict));
    EXPECT_EQ(get(kept_bucket).content, text("old"));
    EXPECT_TRUE(entries().find("t"));

    // Inside the transaction that staged the rows: removed as it sees it,
    // then rolled back.
    ASSERT_FALSE(on("t", 12, remove_table, pushing).error);
    ASSERT_FALSE(state("t", 3, pushing).error);

    ASSERT_FALSE(state(staged_bucket, 2, pushing).error);
    EXPECT_FALSE(send(183, by_prefix, zdr::id{}).error);
    EXPECT_FALSE(on("t", 12, remove_table).error);
    EXPECT_FALSE(entries().find("t"));
    EXPECT_FALSE(entries().find(kept_bucket));
    EXPECT_FALSE(entries().find(staged_bucket));
    EXPECT_EQ(entries().staged(other), 1u);
}

} // namespace

} // namespace test_node_double_transactions
