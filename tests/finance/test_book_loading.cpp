/*
 * Loads level-3 book texts into an execution_engine and checks what each load leaves behind: the
 * sequence, the orders of both sides, their order within a level and the recorded best levels. A
 * load ends in one of three ways: true when the book is taken, false for an older book or a
 * malformed entry, and an exception when the JSON lacks the expected shape or an id can't be read.
 * The sequence held by the engine decides whether the next book is accepted, so tests that reuse
 * an engine depend on the order of their loads.
 */
#include <cmath>
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "zdr/finance/crypto/coinbase/execution_engine.hpp"

namespace zdr::finance::coinbase {
namespace {

using test::uuid;

const char* const id_a = "db32e2a2-aa29-43e6-bcc2-418882e4d90d";
const char* const id_b = "b2fc75ac-c4ed-4e70-80f2-669d263ae8f6";
const char* const id_c = "632d3557-4142-4cac-beda-ef9a2bbdac39";

boost::json::value book(const std::string& text) { return boost::json::parse(text); }

TEST(BookLoading, RecordedBook)
{
    execution_engine e;
    const zdr::timespec t{1457759316, 0};
    ASSERT_TRUE(e.load_snapshot(t, test::recorded_book()));
    EXPECT_EQ(e.sequence, 760636963u);
    EXPECT_EQ(e.order_counts(), (std::pair<std::size_t, std::size_t>{4054, 3055}));
    test::expect_matches_oracle(e, "");
    // The first bid of the reply is the best one.
    EXPECT_EQ(e.bids.begin()->id, uuid(id_a));
    EXPECT_EQ(e.best_bid().size, 4.0);
    EXPECT_DOUBLE_EQ(e.spread(), 413.02 - 412.75);
    // The best levels are recorded at the load time.
    ASSERT_EQ(e.bids.history().size(), 1u);
    EXPECT_EQ(e.bids.history().begin()->first, t);
    EXPECT_EQ(e.asks.history().begin()->second.price, 413.02);
}

TEST(BookLoading, SequenceOrder)
{
    execution_engine e;
    ASSERT_TRUE(e.load_snapshot(
        {1, 0}, book(R"({"sequence":10,"bids":[["1","1","db32e2a2-aa29-43e6-bcc2-418882e4d90d"]],"asks":[]})")));
    // an equal sequence loads
    EXPECT_TRUE(e.load_snapshot({2, 0}, book(R"({"sequence":10,"bids":[],"asks":[]})")));
    EXPECT_TRUE(e.bids.empty());
    // an older book changes nothing
    e.bids.add(uuid(id_b), 2, 2, 10);
    EXPECT_FALSE(e.load_snapshot({3, 0}, book(R"({"sequence":9,"bids":[],"asks":[]})")));
    EXPECT_EQ(e.bids.size(), 1u);
    EXPECT_EQ(e.sequence, 10u);
    // a sequence beyond the signed range is still read as unsigned
    EXPECT_TRUE(e.load_snapshot({4, 0}, book(R"({"sequence":18446744073709551615,"bids":[],"asks":[]})")));
    EXPECT_EQ(e.sequence, 18446744073709551615u);
}

TEST(BookLoading, EmptySides)
{
    execution_engine e;
    // The sequence advances even without orders, but a side with no best level has nothing to put
    // into its history.
    ASSERT_TRUE(e.load_snapshot({1, 0}, book(R"({"sequence":5,"bids":[],"asks":[]})")));
    EXPECT_EQ(e.sequence, 5u);
    EXPECT_TRUE(e.bids.history().empty());
    EXPECT_TRUE(e.asks.history().empty());
}

TEST(BookLoading, MalformedEntriesRefuseTheLoad)
{
    const std::string entries[] = {
        R"(["2","1"])", // no order id
        R"(["2","1","632d3557-4142-4cac-beda-ef9a2bbdac39","x"])",
        R"([2,"1","632d3557-4142-4cac-beda-ef9a2bbdac39"])", // a number, not a string
        R"("2")",
        R"(["abc","1","632d3557-4142-4cac-beda-ef9a2bbdac39"])", // a price that is no number
        R"(["2","nan","632d3557-4142-4cac-beda-ef9a2bbdac39"])",
    };
    for (const auto& bad : entries) {
        execution_engine e;
        // The bad entry follows a good one. Entries are applied as they are read and not rolled
        // back, so the good bid remains while the sequence stays at 0.
        const std::string text =
            std::string(R"({"sequence":7,"bids":[["3","1","db32e2a2-aa29-43e6-bcc2-418882e4d90d"],)") + bad +
            R"(],"asks":[]})";
        EXPECT_FALSE(e.load_snapshot({1, 0}, book(text))) << bad;
        EXPECT_EQ(e.sequence, 0u);
        EXPECT_EQ(e.bids.size(), 1u) << bad; // the entries before it stay
    }
}

TEST(BookLoading, RepeatedIdKeepsTheFirstEntry)
{
    execution_engine e;
    // Both texts spell the same 16 id bytes, the second in capitals and without dashes, so repeats
    // are found by the parsed id. The second price, 4, would be the best bid if it had got in.
    ASSERT_TRUE(e.load_snapshot(
        {1, 0},
        book(
            R"({"sequence":7,"bids":[["3","1","db32e2a2-aa29-43e6-bcc2-418882e4d90d"],["4","1","DB32E2A2AA2943E6BCC2418882E4D90D"]],"asks":[]})")));
    ASSERT_EQ(e.bids.size(), 1u);
    EXPECT_EQ(e.best_bid().price, 3);
}

TEST(BookLoading, OneLevelIsOrderedBySizeThenId)
{
    execution_engine e;
    // Orders of one book tie on sequence, so size and then id decide. Listed as a (size 2), c
    // (size 1), b (size 1), they come out as c, b, a.
    const std::string text = std::string(R"({"sequence":7,"bids":[["5","2",")") + id_a + R"("],["5","1",")" + id_c +
                             R"("],["5","1",")" + id_b + R"("]],"asks":[]})";
    ASSERT_TRUE(e.load_snapshot({1, 0}, book(text)));
    std::vector<order_id> ids;
    for (const auto& o : e.bids) ids.push_back(o.id);
    // size 1 first (id 63.. before b2..), then size 2
    EXPECT_EQ(ids, (std::vector<order_id>{uuid(id_c), uuid(id_b), uuid(id_a)}));
}

TEST(BookLoading, LibraryErrorsPropagate)
{
    execution_engine e;
    EXPECT_ANY_THROW(e.load_snapshot({1, 0}, book("[]")));
    EXPECT_ANY_THROW(e.load_snapshot({1, 0}, book(R"({"bids":[],"asks":[]})")));
    EXPECT_ANY_THROW(e.load_snapshot({1, 0}, book(R"({"sequence":1,"asks":[]})")));
    EXPECT_ANY_THROW(e.load_snapshot({1, 0}, book(R"({"sequence":1,"bids":{},"asks":[]})")));
    EXPECT_ANY_THROW(e.load_snapshot({1, 0}, book(R"({"sequence":1,"bids":[["1","1","not-a-uuid"]],"asks":[]})")));
    // Several of the texts carry sequence 1, yet the engine still holds 0: a load that throws
    // doesn't advance the sequence, so a later book with a low one is still accepted.
    EXPECT_EQ(e.sequence, 0u);
}

} // namespace
} // namespace zdr::finance::coinbase
