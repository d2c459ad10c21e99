/*
 * Replays order rows onto an execution engine and checks the book, the engine's sequence, the
 * returned summary and the best-level histories against values worked out by hand or by an oracle.
 * Rows written as plain structs are spread over a column set, whose id column may then be turned
 * from texts into bytes, and the set goes to replay. The fixture's tests start at sequence 4 with
 * one bid, so a row needs sequence 5 or more to count. The last two tests send recorded messages
 * down the same path, adding the per-side sort and the merge that put the rows in sequence order.
 */
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "zdr/finance/crypto/coinbase/execution_engine.hpp"
#include "zdr/finance/crypto/coinbase/messages.hpp"
#include "zdr/finance/order_columns.hpp"

namespace zdr::finance::coinbase {
namespace {

namespace ix = order_column_index;
using test::uuid;

// Stands for "no value": append puts it in funds for every row, and the tests use it where a row
// has no price or size.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const char* const id1 = "11111111-1111-4111-8111-111111111111";
const char* const id2 = "22222222-2222-4222-8222-222222222222";

// One order row in readable form. The tests fill it by position in brace lists, so the order of
// the fields matters. There is no field for funds, the ninth column, because append supplies it.
struct row {
    zdr::timespec t;
    bool buy;
    std::string type;
    std::string reason;
    std::string id;
    std::int64_t sequence;
    double price;
    double size;
};

// Pushes exactly one value onto each of the nine columns, which keeps them equally long; replay
// applies nothing from a set of uneven columns. The number in std::get is the kind of column: 0
// doubles, 1 integers, 2 times, 3 texts. It throws when the column holds another kind, so rows can
// be appended only while the ids are still texts, before with_read_ids.
void append(order_columns& c, const row& r)
{
    std::get<2>(c[ix::timestamp]).push_back(r.t);
    std::get<1>(c[ix::buy]).push_back(r.buy ? 1 : 0);
    std::get<3>(c[ix::type]).push_back(r.type);
    std::get<3>(c[ix::reason]).push_back(r.reason);
    std::get<3>(c[ix::order_id]).push_back(r.id);
    std::get<1>(c[ix::sequence]).push_back(r.sequence);
    std::get<0>(c[ix::price]).push_back(r.price);
    std::get<0>(c[ix::size]).push_back(r.size);
    std::get<0>(c[ix::funds]).push_back(nan);
}

order_columns columns(const std::vector<row>& rows)
{
    // The starting set has all its columns in the right kinds and no rows, which append depends
    // on.
    order_columns c = make_order_columns();
    for (const auto& r : rows) append(c, r);
    return c;
}

// The set with its ids read into bytes, as the order-table reader gives them.
order_columns with_read_ids(order_columns c)
{
    // A text that is no id does not fail here; it shows up only when replay reaches its row. The
    // new column is built apart and swapped in after the loop, since the loop still reads the
    // texts from the old one.
    std::vector<order_id_bytes> read;
    for (const std::string& text : std::get<3>(c[ix::order_id])) read.push_back(read_order_id(text));
    c[ix::order_id] = std::move(read);
    return c;
}

// An engine at sequence 4 holding bid id1 (100 x 1, placed at 3).
struct replay_fixture : ::testing::Test {
    execution_engine e;
    void SetUp() override
    {
        ASSERT_TRUE(e.bids.add(uuid(id1), 100, 1, 3));
        // The bid's own sequence, 3, stays below the engine's, as it would after a real replay.
        // Rows numbered from 5 on are new to this engine.
        e.sequence = 4;
    }
};

TEST_F(replay_fixture, MalformedSetsApplyNothing)
{
    EXPECT_EQ(e.replay(order_columns{}).applied, 0u);
    EXPECT_EQ(e.replay(make_order_columns()).applied, 0u); // no rows

    // The row itself is good (5 is above 4), so only the missing ninth column can be the reason
    // that nothing is applied.
    order_columns eight = columns({{{1, 0}, true, "received", "", id2, 5, 1, 1}});
    eight.pop_back();
    const replay_summary s = e.replay(eight);
    EXPECT_EQ(s.applied, 0u);
    EXPECT_EQ(s.last_sequence, 0u);
    // A refused set leaves the whole summary at zero, the time included.
    EXPECT_EQ(s.latest, (zdr::timespec{0, 0}));

    order_columns uneven = columns({{{1, 0}, true, "received", "", id2, 5, 1, 1}});
    // The size column now has two values and the other columns one.
    std::get<0>(uneven[ix::size]).push_back(2);
    EXPECT_EQ(e.replay(uneven).applied, 0u);
    EXPECT_EQ(e.sequence, 4u);

    // Here the count and the lengths are right but the prices are integers. A wrong shape gives an
    // empty summary, while a wrong kind of column throws.
    order_columns wrong = columns({{{1, 0}, true, "received", "", id2, 5, 1, 1}});
    wrong[ix::price] = std::vector<std::int64_t>{1};
    EXPECT_THROW(e.replay(wrong), std::bad_variant_access);
}

TEST_F(replay_fixture, ReceivedAdvancesOnlyTheSequence)
{
    // A received order is stored with its order type as the row's type, so "limit" and "market"
    // must act just as "received" does. The market row also shows that a missing price and size do
    // not get such a row refused.
    const replay_summary s = e.replay(columns({{{7, 1}, true, "limit", "", id2, 5, 99, 2},
                                               {{7, 2}, true, "received", "", id2, 6, 99, 2},
                                               {{7, 3}, false, "market", "", id2, 7, nan, nan}}));
    EXPECT_EQ(s.applied, 3u);
    EXPECT_EQ(s.last_sequence, 7u);
    EXPECT_EQ(e.sequence, 7u);
    EXPECT_EQ(e.bids.size(), 1u);
    EXPECT_TRUE(e.asks.empty());
}

TEST_F(replay_fixture, OpenAddsAndOpenOfSizeZeroCounts)
{
    const replay_summary s =
        e.replay(columns({{{1, 0}, true, "open", "", id2, 5, 0, 0}, {{1, 0}, false, "open", "", id2, 6, 101, 2}}));
    // The buy of size 0 counts as applied and moves the sequence to 5, yet puts no order in the
    // book: the bids still hold only id1. The sell at 6 is added as usual.
    EXPECT_EQ(s.applied, 2u);
    EXPECT_EQ(e.bids.size(), 1u);
    ASSERT_EQ(e.asks.size(), 1u);
    EXPECT_EQ(e.best_ask().price, 101);
    EXPECT_EQ(e.asks.find(uuid(id2))->sequence, 6u);
}

TEST_F(replay_fixture, DoneCanceledRemovesDoneFilledResizes)
{
    // A second engine takes the cancel, so that the fixture's bid is still there for the filled
    // rows below.
    execution_engine other;
    other.bids.add(uuid(id1), 100, 1, 3);
    other.sequence = 4;
    // Canceled removes the whole order, although the row says 0.7 is left and carries no price.
    EXPECT_EQ(other.replay(columns({{{1, 0}, true, "done", "canceled", id1, 5, nan, 0.7}})).applied, 1u);
    EXPECT_TRUE(other.bids.empty());

    // Filled with something left sets the order's size to the row's 0.5. The price 250 in the row
    // is ignored, and the order takes over sequence 5.
    EXPECT_EQ(e.replay(columns({{{1, 0}, true, "done", "filled", id1, 5, 250, 0.5}})).applied, 1u);
    const book_order* o = e.bids.find(uuid(id1));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->size, 0.5);
    EXPECT_EQ(o->price, 100); // the order's own price
    EXPECT_EQ(o->sequence, 5u);

    // Filled with nothing left removes the order.
    EXPECT_EQ(e.replay(columns({{{1, 0}, true, "done", "filled", id1, 6, 100, 0}})).applied, 1u);
    EXPECT_TRUE(e.bids.empty());

    // an order that is not on its side: refused
    EXPECT_EQ(e.replay(columns({{{1, 0}, false, "done", "canceled", id1, 7, 100, 0}})).applied, 0u);
    // A refused row does not move the sequence: it stays at 6 although the row had 7.
    EXPECT_EQ(e.sequence, 6u);
}

TEST_F(replay_fixture, ChangeRules)
{
    // a stored sequence above the row's: refused, nothing changes
    e.bids.update(*e.bids.find(uuid(id1)), 100, 1, 9);
    // Sequence 5 passes the engine's check (above 4) but is below the 9 that the order now
    // carries, so the order's own sequence decides.
    EXPECT_EQ(e.replay(columns({{{1, 0}, true, "change", "", id1, 5, 100, 0.25}})).applied, 0u);
    EXPECT_EQ(e.bids.find(uuid(id1))->size, 1);
    EXPECT_EQ(e.sequence, 4u);

    EXPECT_EQ(e.replay(columns({{{1, 0}, true, "change", "", id1, 10, nan, 0.25}})).applied, 0u); // no price
    // A change may move the price as well as the size: the bid goes from 100 x 1 to 99 x 0.25.
    EXPECT_EQ(e.replay(columns({{{1, 0}, true, "change", "", id1, 11, 99, 0.25}})).applied, 1u);
    EXPECT_EQ(e.best_bid().price, 99);
    EXPECT_EQ(e.best_bid().size, 0.25);
    EXPECT_EQ(e.replay(columns({{{1, 0}, true, "change", "", id1, 12, 99, 1e-300}})).applied, 1u);
    EXPECT_FALSE(e.bids.empty()); // 1e-300 is not nearly 0
    // A change to size 0 removes the order and counts as applied.
    EXPECT_EQ(e.replay(columns({{{1, 0}, true, "change", "", id1, 13, 99, 0}})).applied, 1u);
    EXPECT_TRUE(e.bids.empty());
}

TEST_F(replay_fixture, MatchAndUnknownTypesAreRefused)
{
    // All three rows are above sequence 4 and name an order that is in the book, so it is their
    // type alone that gets them refused. The sequence must stay at 4 as well.
    const replay_summary s = e.replay(columns({{{1, 0}, true, "match", "", id1, 5, 100, 0.5},
                                               {{1, 0}, true, "activate", "", id1, 6, 100, 0.5},
                                               {{1, 0}, true, "bogus", "", id1, 7, 100, 0.5}}));
    EXPECT_EQ(s.applied, 0u);
    EXPECT_EQ(e.bids.find(uuid(id1))->size, 1); // the maker keeps its size
    EXPECT_EQ(e.sequence, 4u);
}

TEST_F(replay_fixture, SequencesAndTimestamps)
{
    const replay_summary s = e.replay(columns({{{9, 0}, true, "received", "", id2, 5, 1, 1},
                                               {{20, 0}, true, "received", "", id2, 5, 1, 1}, // same sequence: skipped
                                               {{3, 0}, true, "received", "", id2, 4, 1, 1},  // not above the engine's
                                               {{8, 5}, true, "received", "", id2, 6, 1, 1}}));
    // By hand: 5 is applied, the second 5 and the 4 are skipped, 6 is applied. The skipped row's
    // time 20 must not reach the summary, so the latest time is 9, from the first row, and not 8
    // from the last one applied.
    EXPECT_EQ(s.applied, 2u);
    EXPECT_EQ(s.last_sequence, 6u);
    EXPECT_EQ(s.latest, (zdr::timespec{9, 0})); // the greatest applied, rows out of time order
    EXPECT_EQ(e.sequence, 6u);
}

TEST_F(replay_fixture, BadOrderIdLeavesTheRowsBefore)
{
    EXPECT_ANY_THROW(e.replay(columns(
        {{{1, 0}, true, "received", "", id2, 5, 1, 1}, {{1, 0}, true, "received", "", "not-a-uuid", 6, 1, 1}})));
    // Replay does not roll back: row 5 was applied before the bad text in row 6 threw, and its
    // effect stays.
    EXPECT_EQ(e.sequence, 5u);
}

TEST_F(replay_fixture, BadReadIdStopsTheReplayWithoutThrowing)
{
    // The bad id at sequence 3 is at or below the engine's sequence: skipped
    // unread, as its text would be.
    const replay_summary s = e.replay(with_read_ids(columns({{{1, 0}, true, "received", "", "not-a-uuid", 3, 1, 1},
                                                             {{1, 0}, true, "received", "", id2, 5, 1, 1},
                                                             {{1, 0}, true, "received", "", "not-a-uuid", 6, 1, 1},
                                                             {{1, 0}, true, "open", "", id2, 7, 99, 1}})));
    // With ids already read, the bad row is reported by its sequence in the summary instead of an
    // exception. Row 5 counts, row 6 stops the replay, and the good open at 7 is never reached, so
    // the bids keep their one order.
    EXPECT_EQ(s.bad_id_sequence, 6u);
    EXPECT_EQ(s.applied, 1u);
    EXPECT_EQ(s.last_sequence, 5u);
    EXPECT_EQ(e.sequence, 5u);
    EXPECT_EQ(e.bids.size(), 1u);
}

TEST_F(replay_fixture, ReadIdsAndTextsGiveTheSameBook)
{
    // Every form of one id reaches the same order.
    const std::vector<row> rows{{{1, 0}, true, "open", "", "{22222222-2222-4222-8222-222222222222}", 5, 99, 2},
                                {{2, 0}, true, "change", "", "22222222222242228222222222222222", 6, 98, 1.5},
                                {{3, 0}, true, "done", "filled", "11111111-1111-4111-8111-111111111111", 7, 100, 0.25},
                                {{4, 0}, false, "open", "", "33333333-3333-4333-8333-333333333333", 8, 101, 3}};
    // Replay changes its engine, so the second run needs one of its own, set up exactly like the
    // fixture's.
    execution_engine other;
    ASSERT_TRUE(other.bids.add(uuid(id1), 100, 1, 3));
    other.sequence = 4;
    const replay_summary texts = e.replay(columns(rows));
    const replay_summary read = other.replay(with_read_ids(columns(rows)));
    EXPECT_EQ(texts.applied, 4u);
    EXPECT_EQ(read.applied, 4u);
    // Zero means that no bad id was met.
    EXPECT_EQ(read.bad_id_sequence, 0u);
    // By hand: bids 100 x 0.25 (id1), 98 x 1.5 (id2); asks 101 x 3.
    for (const execution_engine* x : {&e, &other}) {
        // Bid entries come in rising price order, so the best bid is the last one: 98 at index 0,
        // 100 at index 1.
        const auto bids = x->bid_entries().entries;
        ASSERT_EQ(bids.size(), 2u);
        EXPECT_EQ(bids[0].price, 98);
        EXPECT_EQ(bids[0].size, 1.5);
        EXPECT_EQ(bids[0].id, uuid(id2));
        EXPECT_EQ(bids[1].price, 100);
        EXPECT_EQ(bids[1].size, 0.25);
        const auto asks = x->ask_entries().entries;
        ASSERT_EQ(asks.size(), 1u);
        EXPECT_EQ(asks[0].id, uuid("33333333-3333-4333-8333-333333333333"));
    }
}

TEST_F(replay_fixture, TopOfBookFollowsTheReplay)
{
    // The open at 101 beats the fixture's 100 and is recorded at time 10; the received row at 11
    // records nothing. The fixture's own bid has no entry either, because adding an order straight
    // to a side does not write history.
    e.replay(columns({{{10, 0}, true, "open", "", id2, 5, 101, 1}, {{11, 0}, true, "received", "", id2, 6, 1, 1}}));
    ASSERT_EQ(e.bids.history().size(), 1u);
    EXPECT_EQ(e.bids.history().begin()->first, (zdr::timespec{10, 0}));
    EXPECT_EQ(e.bids.history().begin()->second.price, 101);
}

// Each change of a best level is recorded at its event's time, and only
// those: by hand, from the rows below.
TEST(ReplayHistory, RecordsEveryChangeOfABestLevel)
{
    const char* const b1 = "00000000-0000-4000-8000-0000000000b1";
    const char* const b2 = "00000000-0000-4000-8000-0000000000b2";
    const char* const a1 = "00000000-0000-4000-8000-0000000000a1";
    execution_engine e;
    const replay_summary s = e.replay(with_read_ids(columns({
        {{1, 0}, true, "open", "", b1, 1, 100, 1},           // bids 100 x 1
        {{2, 0}, true, "open", "", b2, 2, 99, 1},            // below the best: no change
        {{3, 0}, true, "change", "", b1, 3, 100, 0.5},       // bids 100 x 0.5
        {{4, 0}, false, "open", "", a1, 4, 101, 2},          // asks 101 x 2
        {{5, 0}, true, "done", "canceled", b1, 5, 100, 0.5}, // bids 99 x 1
        {{6, 0}, true, "received", "", b1, 6, 98, 1},        // no change
        {{7, 0}, true, "change", "", b2, 7, 99, 1},          // the same level again: no entry
    })));
    EXPECT_EQ(s.applied, 7u);
    struct entry {
        std::int64_t t;
        double price;
        double size;
    };
    // An ASSERT in a lambda leaves only the lambda. That is enough here: on a size mismatch the
    // loop is not entered, so the iterator cannot run past the end of the history.
    const auto expect_history = [](const top_of_book_history& h, const std::vector<entry>& want) {
        ASSERT_EQ(h.size(), want.size());
        auto it = h.begin();
        for (const entry& w : want) {
            EXPECT_EQ(it->first, (zdr::timespec{w.t, 0}));
            EXPECT_EQ(it->second.price, w.price);
            EXPECT_EQ(it->second.size, w.size);
            ++it;
        }
    };
    expect_history(e.bids.history(), {{1, 100, 1}, {3, 100, 0.5}, {5, 99, 1}});
    expect_history(e.asks.history(), {{4, 101, 2}});
}

// The recorded messages, stored as the feed handler stores them (one table per
// side, match messages only as trades), merged by sequence and replayed onto
// the recorded book; the ids as texts, or read into bytes as the order-table
// reader gives them.
void replay_the_recording(bool read_ids)
{
    order_columns buys = make_order_columns(), sells = make_order_columns();
    std::ifstream in(test::exchange_data("messages.jsonl"));
    std::string line;
    std::size_t messages = 0;
    while (std::getline(in, line)) {
        ++messages;
        const auto m = boost::json::parse(line).as_object();
        const std::string type(m.at("type").as_string());
        // Skipped after being counted, so the total checked below covers every line of the
        // recording. Replay would refuse a match row anyway.
        if (type == "match") continue;
        row r;
        r.t = parse_time(std::string_view(m.at("time").as_string()));
        r.buy = m.at("side").as_string() == "buy";
        // A received message is stored under its order type, such as "limit", which replay treats
        // as received.
        r.type = type == "received" ? std::string(m.at("order_type").as_string()) : type;
        r.reason = m.contains("reason") ? std::string(m.at("reason").as_string()) : "";
        r.id = std::string(m.at("order_id").as_string());
        r.sequence = m.at("sequence").as_int64();
        r.price = parse_double(m, "price");
        // A received message gives its size as "size"; for the other types the row holds what
        // remains of the order.
        r.size = parse_double(m, type == "received" ? "size" : "remaining_size");
        append(r.buy ? buys : sells, r);
    }
    // A file that cannot be opened yields no lines at all, so this count stops the test before it
    // compares an empty replay.
    ASSERT_EQ(messages, 2376u);

    if (read_ids) {
        // Both sides are converted, so that the two id columns are of one kind when they are
        // joined below.
        buys = with_read_ids(std::move(buys));
        sells = with_read_ids(std::move(sells));
    }

    // As the order table source does: each table sorted, then appended and merged.
    sort_order_rows(buys);
    sort_order_rows(sells);
    // Taken before the sells are appended: it marks where the buys end and the second sorted run
    // begins, which the merge needs to know.
    const std::size_t before = order_columns_row_count(buys);
    for (std::size_t i = 0; i < ix::count; ++i) ASSERT_EQ(append_order_column(buys[i], sells[i]), zdr_e_ok);
    merge_order_runs(buys, before);
    // Replay skips a row whose sequence is not above the engine's, so rows out of order would be
    // dropped without an error.
    ASSERT_TRUE(order_column_is_sorted(buys[ix::sequence]));

    execution_engine e;
    // The snapshot must be in place before the replay, as its sequence decides which of the rows
    // are new.
    ASSERT_TRUE(e.load_snapshot({1457759316, 0}, test::recorded_book()));
    const replay_summary s = e.replay(buys);
    EXPECT_EQ(s.last_sequence, 760639339u);
    EXPECT_GT(s.applied, 2000u);

    test::expect_matches_oracle(e, "--messages");
}

TEST(RecordedReplay, MatchesTheOracle) { replay_the_recording(false); }

TEST(RecordedReplay, ReadIdsMatchTheOracle) { replay_the_recording(true); }

} // namespace
} // namespace zdr::finance::coinbase
