/*
 * Checks the order book from its parts upwards: the tolerant comparison of doubles, the enum name
 * tables, order_map as one side of a book, and execution_engine, which joins two sides and derives
 * spread, mid price and top-of-book history. Small hand-made cases pin each rule of the priority
 * order; the random tests then send the same operations to an order_map and to a plain std::map
 * and compare the two. order_map<2> is the bid side, highest price first, and order_map<1> the ask
 * side, lowest first. Ids made by id_of(n) carry n in their first byte, so an expected order can
 * be written as a short list of bytes.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "zdr/finance/crypto/coinbase/execution_engine.hpp"
#include "zdr/util/market_enums.hpp"
#include "zdr/util/nearly_equal.hpp"

namespace zdr::finance {
namespace {

using coinbase::book_order;
using coinbase::execution_engine;
using coinbase::order_map;
using test::id_of;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double eps = std::numeric_limits<double>::epsilon();
// For floating types min() is the smallest positive normal value, about 2.2e-308, not the most
// negative one.
constexpr double min_normal = std::numeric_limits<double>::min();

TEST(NearlyEqual, Vectors)
{
    struct row {
        double a, b;
        bool equal;
    };
    // The tolerance is relative, about 2.2e-16 of the value. Near 100.25 neighbouring doubles lie
    // about 1.4e-14 apart, so one step is a relative 1.4e-16 and still equal, while two steps make
    // 2.8e-16 and differ. The same holds at 1.0, where one step is exactly eps.
    const row rows[] = {
        {0.0, -0.0, true},
        {1.0, 1.0 + eps, true},
        {1.0, 1.0000000000000004, false},
        {inf, inf, true},
        {inf, -inf, false},
        {-inf, -inf, true},
        {inf, 1e308, false},
        {1e308, inf, false},
        {nan, nan, true},
        {nan, 0.0, false},
        {0.0, nan, false},
        {1.0, -1.0, false},
        {-2.5, -2.5, true},
        {0.0, 1e-320, true}, // both below the smallest normal: raised to it
        {min_normal, 0.0, true},
        {min_normal, 2 * min_normal, false},
        {0.0, -1e-320, true},     // opposite signs, but one is zero
        {1e-320, -1e-320, false}, // opposite signs, neither zero
        {100.25, 100.25000000000001, true},
        {100.25, 100.25000000000003, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(nearly_equal(r.a, r.b), r.equal) << r.a << " vs " << r.b;
        // Swapping the operands must not change the answer, so each row is tried both ways.
        EXPECT_EQ(nearly_equal(r.b, r.a), r.equal) << r.b << " vs " << r.a;
    }
}

// A numeric value can't be worked out from its place in the table: the last execution mode is 4 at
// index 3, SET is 2 at index 2, and BUY is 2 although it comes first. Name, place and number are
// therefore pinned separately.
TEST(EnumNames, TablesInOrder)
{
    const auto engines = execution_engine_type_names();
    ASSERT_EQ(engines.size(), 3u);
    EXPECT_EQ(engines[0].name, "COINBASE");
    EXPECT_EQ(static_cast<int>(engines[2].value), 3);
    const auto modes = execution_mode_names();
    ASSERT_EQ(modes.size(), 4u);
    EXPECT_EQ(modes[3].name, "COLLAPSED_DIFF_ONLY");
    EXPECT_EQ(static_cast<int>(modes[3].value), 4);
    const auto sides = order_side_names();
    ASSERT_EQ(sides.size(), 2u);
    EXPECT_EQ(sides[0].name, "BUY");
    EXPECT_EQ(static_cast<int>(sides[0].value), 2);
    EXPECT_EQ(static_cast<int>(sides[1].value), 1);
    const auto cmds = zdr::auth::user_privileges_cmd_names();
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[2].name, "SET");
    EXPECT_EQ(static_cast<int>(cmds[2].value), 2);
}

TEST(ExecutionEngine, NewEngineIsEmpty)
{
    execution_engine e;
    EXPECT_EQ(e.sequence, 0u);
    // An absent level is given as NaN, which is unequal even to itself, so isnan is needed where
    // EXPECT_EQ would fail.
    EXPECT_TRUE(std::isnan(e.best_bid().price));
    EXPECT_TRUE(std::isnan(e.best_bid().size));
    EXPECT_TRUE(std::isnan(e.best_ask().price));
    EXPECT_TRUE(std::isnan(e.spread()));
    EXPECT_TRUE(std::isnan(e.mid_market()));
    EXPECT_EQ(e.order_counts(), (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_TRUE(e.bid_entries().entries.empty());
    EXPECT_EQ(e.bid_entries().side, order_side::buy);
    EXPECT_EQ(e.ask_entries().side, order_side::sell);
}

TEST(ExecutionEngine, OneSidedBookHasNoSpread)
{
    execution_engine e;
    ASSERT_TRUE(e.bids.add(id_of(1), 100, 1, 1));
    EXPECT_TRUE(std::isnan(e.spread()));
    EXPECT_TRUE(std::isnan(e.mid_market()));
    EXPECT_EQ(e.best_bid().price, 100);
}

TEST(ExecutionEngine, SpreadAndMidMarket)
{
    struct row {
        double bid, ask, spread, mid;
    };
    const row rows[] = {
        {100.5, 100.25, 0.25, 100.375}, // crossed book
        {100.25, 100.5, 0.25, 100.375},
        {99.0, 101.0, 2.0, 100.0},
        {100.0, 100.0, 0.0, 100.0},
    };
    for (const auto& r : rows) {
        // Each row needs its own engine, because adding ids 1 and 2 again to the same sides would
        // be refused.
        execution_engine e;
        ASSERT_TRUE(e.bids.add(id_of(1), r.bid, 1, 1));
        ASSERT_TRUE(e.asks.add(id_of(2), r.ask, 1, 1));
        EXPECT_DOUBLE_EQ(e.spread(), r.spread) << r.bid << "/" << r.ask;
        EXPECT_DOUBLE_EQ(e.mid_market(), r.mid) << r.bid << "/" << r.ask;
    }
}

// add never acts as an update: a present id gives false and keeps its price, size and sequence.
// Changing an order takes find followed by update.
TEST(OrderMap, AddingAPresentIdChangesNothing)
{
    order_map<2> bids;
    ASSERT_TRUE(bids.add(id_of(7), 100, 1, 5));
    EXPECT_FALSE(bids.add(id_of(7), 200, 3, 6));
    ASSERT_EQ(bids.size(), 1u);
    const book_order* o = bids.find(id_of(7));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->price, 100);
    EXPECT_EQ(o->size, 1);
    EXPECT_EQ(o->sequence, 5u);
}

// Walks a side in its own priority order and reduces each order to the first byte of its id.
std::vector<std::uint8_t> first_bytes(const auto& side)
{
    std::vector<std::uint8_t> out;
    for (const auto& o : side) out.push_back(o.id.data[0]);
    return out;
}

TEST(OrderMap, PriceTimePriority)
{
    // Bids: highest price first; at one price lower sequence, then smaller size, then id bytes.
    order_map<2> bids;
    bids.add(id_of(1), 100, 5, 10);
    bids.add(id_of(2), 101, 5, 20);
    bids.add(id_of(3), 100, 5, 9);
    bids.add(id_of(4), 100, 2, 10);
    // Order 6 goes in before order 5 with the same price, sequence and size, so the id bytes must
    // place 5 ahead of 6, not the time of insertion. Result: 2 by price, 3 by sequence 9, then 4,
    // 5, 6 with size 2, and 1 with size 5.
    bids.add(id_of(6), 100, 2, 10);
    bids.add(id_of(5), 100, 2, 10);
    EXPECT_EQ(first_bytes(bids), (std::vector<std::uint8_t>{2, 3, 4, 5, 6, 1}));

    // Asks: lowest price first, same ties.
    order_map<1> asks;
    asks.add(id_of(1), 100, 5, 10);
    asks.add(id_of(2), 99, 5, 20);
    asks.add(id_of(3), 100, 5, 9);
    asks.add(id_of(4), 100, 2, 10);
    // The lowest sequence and the smallest size don't help this order: price comes first, so it
    // ends up last.
    asks.add(id_of(5), 101, 1, 1);
    EXPECT_EQ(first_bytes(asks), (std::vector<std::uint8_t>{2, 3, 4, 1, 5}));
}

TEST(OrderMap, IdBytesCompareUnsigned)
{
    order_map<2> bids;
    coinbase::order_id high = id_of(0), low = id_of(0);
    high.data[0] = 0x80; // would sort first if bytes were compared as signed
    low.data[0] = 0x7f;
    // Price, size and sequence tie, which leaves the decision to the id bytes alone.
    bids.add(high, 1, 1, 1);
    bids.add(low, 1, 1, 1);
    EXPECT_EQ(first_bytes(bids), (std::vector<std::uint8_t>{0x7f, 0x80}));
}

TEST(OrderMap, UpdateMovesTheOrder)
{
    order_map<1> asks;
    asks.add(id_of(1), 100, 1, 1);
    asks.add(id_of(2), 101, 1, 2);
    const book_order* o = asks.find(id_of(2));
    // The new price takes the order from behind id 1 to the front. It is looked up again
    // afterwards, so the checks don't rely on the old pointer outliving the move.
    ASSERT_TRUE(asks.update(*o, 99, 3, 3));
    EXPECT_EQ(first_bytes(asks), (std::vector<std::uint8_t>{2, 1}));
    o = asks.find(id_of(2));
    EXPECT_EQ(o->price, 99);
    EXPECT_EQ(o->size, 3);
    EXPECT_EQ(o->sequence, 3u);
}

// NaN compares false with every number, so a single one inside a side would break the ordering
// that sorting and lookup rest on. It has to be turned away at add, update and assign alike.
TEST(OrderMap, NaNPricesAndSizesAreRefused)
{
    order_map<2> bids;
    EXPECT_FALSE(bids.add(id_of(1), nan, 1, 1));
    EXPECT_FALSE(bids.add(id_of(1), 1, nan, 1));
    EXPECT_TRUE(bids.empty());
    ASSERT_TRUE(bids.add(id_of(1), 100, 1, 1));
    ASSERT_TRUE(bids.add(id_of(2), 99, 1, 1));
    const book_order* o = bids.find(id_of(1));
    // A refused update must leave the order as it was, with price 100 and sequence 1 still in
    // place.
    EXPECT_FALSE(bids.update(*o, nan, 1, 2));
    EXPECT_FALSE(bids.update(*o, 100, nan, 2));
    EXPECT_EQ(bids.find(id_of(1))->price, 100);
    EXPECT_EQ(bids.find(id_of(1))->sequence, 1u);
    EXPECT_EQ(first_bytes(bids), (std::vector<std::uint8_t>{1, 2}));

    // The fields of book_order run id, sequence, price, size, while add takes id, price, size,
    // sequence. Here 98 is a price and the NaN is one too; assign drops that entry and still takes
    // the next.
    const book_order list[] = {{id_of(3), 1, nan, 1}, {id_of(4), 1, 98, 1}};
    bids.assign(list);
    EXPECT_EQ(first_bytes(bids), (std::vector<std::uint8_t>{4}));
}

TEST(OrderMap, AssignKeepsTheFirstOfAnIdAndTheHistory)
{
    order_map<2> bids;
    bids.add(id_of(9), 50, 1, 1);
    bids.history().emplace(zdr::timespec{1, 0}, coinbase::book_level{50, 1});
    const book_order list[] = {
        {id_of(1), 1, 100, 2}, {id_of(2), 1, 99, 1}, {id_of(1), 1, 101, 3}, // repeated id: ignored
    };
    // assign replaces the orders, so id 9 is gone, but the recorded best levels survive. The
    // repeated id 1 at 101 loses to its first entry at 100, although it would be the better bid.
    bids.assign(list);
    EXPECT_EQ(bids.size(), 2u);
    EXPECT_EQ(bids.find(id_of(1))->price, 100);
    EXPECT_EQ(bids.find(id_of(9)), nullptr);
    EXPECT_EQ(bids.history().size(), 1u);
    EXPECT_EQ(first_bytes(bids), (std::vector<std::uint8_t>{1, 2}));
}

TEST(OrderMap, EntriesAscendForBothSides)
{
    execution_engine e;
    e.bids.add(id_of(1), 101, 1, 1);
    e.bids.add(id_of(2), 100, 1, 1);
    e.bids.add(id_of(3), 102, 1, 1);
    e.bids.add(id_of(5), 100, 0.5, 2);
    e.bids.add(id_of(4), 100, 0.5, 2);
    std::vector<std::tuple<double, double, std::uint8_t>> got;
    for (const auto& x : e.bid_entries().entries) got.emplace_back(x.price, x.size, x.id.data[0]);
    // The listing leaves the sequence out: at price 100 the orders 4 and 5 with sequence 2 come
    // before order 2 with sequence 1, because their size is smaller. Walking the bids themselves
    // would give order 2 first at that price.
    const std::vector<std::tuple<double, double, std::uint8_t>> want{
        {100, 0.5, 4}, {100, 0.5, 5}, {100, 1, 2}, {101, 1, 1}, {102, 1, 3}};
    EXPECT_EQ(got, want);

    e.asks.add(id_of(1), 7, 1, 1);
    e.asks.add(id_of(2), 5, 1, 1);
    const auto asks = e.ask_entries().entries;
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks.front().price, 5); // best ask first, best bid last
    EXPECT_EQ(e.bid_entries().entries.back().price, 102);
}

TEST(ExecutionEngine, TopOfBookHistoryRecordsChangesOnly)
{
    execution_engine e;
    // Without a best level there is nothing to record; a NaN level must not enter the history.
    e.record_top_of_book({1, 0}); // empty sides record nothing
    EXPECT_TRUE(e.bids.history().empty());

    e.bids.add(id_of(1), 100, 1, 1);
    e.record_top_of_book({2, 0});
    e.record_top_of_book({3, 0}); // same level
    ASSERT_EQ(e.bids.history().size(), 1u);
    EXPECT_TRUE(e.asks.history().empty());

    // A level counts as changed when either its price or its size differs from the last one
    // recorded.
    e.bids.update(*e.bids.find(id_of(1)), 100, 2, 2); // size alone changes
    e.record_top_of_book({4, 0});
    ASSERT_EQ(e.bids.history().size(), 2u);

    e.bids.update(*e.bids.find(id_of(1)), 101, 2, 3);
    // Two entries now share the time {4, 0}: first 100, then 101. The later one stands last, so
    // the end of the history is the latest state.
    e.record_top_of_book({4, 0}); // equal key goes after the existing one
    ASSERT_EQ(e.bids.history().size(), 3u);
    auto last = std::prev(e.bids.history().end());
    EXPECT_EQ(last->first, (zdr::timespec{4, 0}));
    EXPECT_EQ(last->second.price, 101);
    EXPECT_EQ(std::prev(last)->second.price, 100);
}

// Random adds, updates and erases against a plain model: the set and the index
// stay consistent and the set stays in priority order.
TEST(OrderMap, RandomOperationsKeepTheInvariant)
{
    // A fixed seed repeats the same run with a given standard library, so a failing step can be
    // reached again.
    std::mt19937_64 rng(12345);
    order_map<2> bids;
    std::map<std::uint8_t, book_order> model;
    // With 61 ids and 20000 steps, adds of present ids and erases of absent ones come up often,
    // which exercises the refusals as well.
    std::uniform_int_distribution<int> op(0, 2), key(0, 60), tick(0, 20), qty(1, 5);
    for (int step = 0; step < 20000; ++step) {
        const auto k = static_cast<std::uint8_t>(key(rng));
        const double price = 100 + tick(rng) * 0.01;
        const double size = qty(rng) * 0.25;
        // The sequence rises with each step, so an added or updated order goes behind the others
        // at its price.
        const auto seq = static_cast<std::uint64_t>(step);
        switch (op(rng)) {
        case 0: {
            const bool fresh = !model.contains(k);
            EXPECT_EQ(bids.add(id_of(k), price, size, seq), fresh);
            if (fresh) model[k] = {id_of(k), seq, price, size};
            break;
        }
        case 1:
            if (const auto* o = bids.find(id_of(k))) {
                ASSERT_TRUE(bids.update(*o, price, size, seq));
                model[k] = {id_of(k), seq, price, size};
            } else {
                EXPECT_FALSE(model.contains(k));
            }
            break;
        // The model's erase returns how many entries it removed, 0 or 1, which must agree with
        // what the side reports.
        default: EXPECT_EQ(bids.erase(id_of(k)), model.erase(k) == 1); break;
        }
        ASSERT_EQ(bids.size(), model.size());
    }
    std::vector<book_order> want;
    for (const auto& [k, o] : model) want.push_back(o);
    std::sort(want.begin(), want.end(), [](const book_order& x, const book_order& y) {
        // The negated price puts the highest bid first. One id byte is enough as the last key,
        // because the ids here already differ there.
        return std::tuple(-x.price, x.sequence, x.size, x.id.data[0]) <
               std::tuple(-y.price, y.sequence, y.size, y.id.data[0]);
    });
    std::vector<book_order> got(bids.begin(), bids.end());
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << i;
        EXPECT_EQ(got[i].price, want[i].price) << i;
        // Iteration reads the ordered set and find goes through the index by id, so this shows
        // that both lead to the same state.
        EXPECT_EQ(bids.find(got[i].id)->sequence, want[i].sequence);
    }
}

// The model of one side for the test below: orders in the order the book must
// give them, worked out by a plain sort.
template <int N>
std::vector<book_order> model_order(std::map<std::uint8_t, book_order> model)
{
    std::vector<book_order> out;
    for (const auto& [k, o] : model) out.push_back(o);
    const auto key = [](const book_order& o) {
        // The whole id goes into an array of unsigned bytes, which a tuple can compare in the same
        // byte order as the book.
        std::array<std::uint8_t, 16> id{};
        std::copy(std::begin(o.id.data), std::end(o.id.data), id.begin());
        // Both zeros compare equal, negated or not, so orders at 0.0 and -0.0 fall through to
        // sequence, size and id.
        return std::tuple(N == 2 ? -o.price : o.price, o.sequence, o.size, id);
    };
    std::sort(out.begin(), out.end(), [&](const book_order& x, const book_order& y) { return key(x) < key(y); });
    return out;
}

// Random adds, updates, erases and wholesale replacements on both sides, over
// prices on no tick grid (both zeros, infinities, subnormals, sums that are
// not the decimal they look like) and sequences in any order, so orders land
// anywhere in their level, not only at its tail. After every step the side
// gives exactly the model's orders in the model's order.
template <int N>
void random_side_operations(std::uint64_t seed)
{
    // Levels are split by exact comparison, not by nearly_equal. 0.1 + 0.2 and 0.3 are
    // neighbouring doubles and make two levels, as do 5e-324 and 0.0, while -0.0 and 0.0 share
    // one. NaN is left out because the side refuses it.
    const double prices[] = {100.0, 100.01, 100.1 + 1e-12, -0.0, 0.0, 1e300, -1e300, inf, -inf, 5e-324, 0.1 + 0.2, 0.3};
    std::mt19937_64 rng(seed);
    order_map<N> side;
    std::map<std::uint8_t, book_order> model;
    std::uniform_int_distribution<int> op(0, 99), key(0, 40), pick(0, std::size(prices) - 1), qty(1, 3), seq(0, 50);
    for (int step = 0; step < 4000; ++step) {
        const auto k = static_cast<std::uint8_t>(key(rng));
        const double price = prices[pick(rng)];
        const double size = qty(rng) * 0.5;
        const auto sequence = static_cast<std::uint64_t>(seq(rng));
        // Out of 100 draws about 40 add, 30 update, 15 erase by id, 14 erase by a held order and 1
        // replaces the whole side, which makes around 40 replacements in 4000 steps.
        const int o = op(rng);
        if (o < 40) {
            const bool fresh = !model.contains(k);
            ASSERT_EQ(side.add(id_of(k), price, size, sequence), fresh);
            if (fresh) model[k] = {id_of(k), sequence, price, size};
        } else if (o < 70) {
            const book_order* held = side.find(id_of(k));
            ASSERT_EQ(held != nullptr, model.contains(k));
            if (held != nullptr) {
                // Half of the changes keep the price: the order moves within its level.
                const double p = o < 55 ? held->price : price;
                ASSERT_TRUE(side.update(*held, p, size, sequence));
                model[k] = {id_of(k), sequence, p, size};
            }
        } else if (o < 85) {
            ASSERT_EQ(side.erase(id_of(k)), model.erase(k) == 1);
        } else if (o < 99) {
            const book_order* held = side.find(id_of(k));
            // An order passed to update or erase must be the very object the side holds. This copy
            // has the same values at another address, so both calls have to refuse it and change
            // nothing. For an absent id a made-up order takes its place.
            const book_order copy = held != nullptr ? *held : book_order{id_of(k), 0, 1, 1};
            EXPECT_FALSE(side.update(copy, price, size, sequence)); // not the held order
            EXPECT_FALSE(side.erase(copy));
            if (held != nullptr) {
                ASSERT_TRUE(side.erase(*held));
                // The key is used here, not held, since the order behind that pointer has just
                // been erased.
                model.erase(k);
            }
        } else {
            // A list in no particular order, with one id twice (the first wins).
            std::vector<book_order> list;
            for (const auto& [id, x] : model) list.push_back(x);
            std::shuffle(list.begin(), list.end(), rng);
            // The repeat has sequence 99, price 7 and size 7, values the draws never produce, so
            // it would show up at once if it won. The guard is needed because front() on an empty
            // list is undefined; an empty list still goes to assign.
            if (!list.empty()) list.push_back({list.front().id, 99, 7, 7});
            // The list was built from the model, so the model needs no change: the side must come
            // out with the same orders as before.
            side.assign(list);
        }

        const auto want = model_order<N>(model);
        const std::vector<book_order> got(side.begin(), side.end());
        ASSERT_EQ(got.size(), want.size()) << step;
        ASSERT_EQ(side.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].id, want[i].id) << "step " << step << " position " << i;
            // Compared as bits, because == would take -0.0 for 0.0 and miss a price that lost its
            // sign when it joined a level.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i].price), std::bit_cast<std::uint64_t>(want[i].price));
            ASSERT_EQ(got[i].size, want[i].size);
            ASSERT_EQ(got[i].sequence, want[i].sequence);
        }
        if (want.empty()) {
            ASSERT_EQ(side.best(), nullptr);
        } else {
            ASSERT_EQ(side.best()->id, want.front().id);
        }
        std::size_t levels = 0;
        // Adds one for the first order and one wherever the price differs from its predecessor:
        // 0.0, -0.0, 0.3 counts 1 + 0 + 1 = 2 levels.
        for (std::size_t i = 0; i < want.size(); ++i) levels += i == 0 || want[i].price != want[i - 1].price;
        ASSERT_EQ(side.level_count(), levels) << step;
    }
    // The listing: ascending by price, then size, then id bytes.
    std::vector<book_order> ascending = model_order<1>(model);
    std::stable_sort(ascending.begin(), ascending.end(), [](const book_order& x, const book_order& y) {
        if (x.price != y.price) return x.price < y.price;
        if (x.size != y.size) return x.size < y.size;
        return std::memcmp(x.id.data, y.id.data, 16) < 0;
    });
    const auto entries = side.entries();
    ASSERT_EQ(entries.size(), ascending.size());
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].id, ascending[i].id) << i;
}

TEST(OrderMap, AnyPricesAndSequencesKeepThePriorityOrder)
{
    // Three seeds on two sides make six runs. A failed ASSERT in the helper returns from that run
    // alone, so the remaining ones still execute.
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        random_side_operations<2>(seed);
        random_side_operations<1>(seed);
    }
}

} // namespace
} // namespace zdr::finance
