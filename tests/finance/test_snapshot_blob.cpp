/*
 * Writes execution engines to bytes and reads them back, checking the exact layout, the round trip
 * and the errors for damaged input. A body holds the sequence, a block of bids, a block of asks,
 * then the bid and ask histories; each block has a tag, a version, a count and its orders. The
 * helpers collect the bytes from the engine's sink and compare two engines or check that one is
 * empty. The engines that are read into often hold data beforehand, because a load must replace it
 * and a failed load must leave nothing.
 */
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "zdr/finance/crypto/coinbase/execution_engine.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::finance::coinbase {
namespace {

using bytes = std::vector<std::uint8_t>;
using test::id_of;

// The engine hands its body to a callback instead of returning it, so the bytes are copied out
// inside the call. The callback's empty error code means success, and serialize passes it on.
bytes serialize(const execution_engine& e)
{
    bytes out;
    const auto ec = e.serialize([&](std::span<const std::uint8_t> body) {
        out.assign(body.begin(), body.end());
        return boost::system::error_code{};
    });
    EXPECT_FALSE(ec);
    return out;
}

// Turns the enum value into a full error code, so that a comparison covers the category as well as
// the number.
boost::system::error_code serialization_error(zdr::serialization::error e) { return make_error_code(e); }

// Two engines hold the same state: sequence, orders in order, histories.
void expect_same(const execution_engine& a, const execution_engine& b)
{
    EXPECT_EQ(a.sequence, b.sequence);
    // Equal bytes also cover the two histories, which are not walked below.
    EXPECT_EQ(serialize(a), serialize(b));
    // Must hold before the sides are walked: the loop watches only the end of the second side, so
    // a shorter first side would be overrun.
    ASSERT_EQ(a.order_counts(), b.order_counts());
    auto check_side = [](const auto& x, const auto& y) {
        auto i = x.begin();
        for (auto j = y.begin(); j != y.end(); ++i, ++j) {
            ASSERT_EQ(i->id, j->id);
            ASSERT_EQ(i->sequence, j->sequence);
            ASSERT_EQ(i->price, j->price);
            ASSERT_EQ(i->size, j->size);
        }
        // Walking the orders does not prove that they can be found by id, so each is looked up
        // too. The lookups run on the second engine, which is why callers pass the loaded one
        // there.
        for (auto it = y.begin(); it != y.end(); ++it) ASSERT_NE(y.find(it->id), nullptr);
    };
    check_side(a.bids, b.bids);
    check_side(a.asks, b.asks);
}

void expect_empty(const execution_engine& e)
{
    EXPECT_EQ(e.sequence, 0u);
    EXPECT_TRUE(e.bids.empty());
    EXPECT_TRUE(e.asks.empty());
    EXPECT_TRUE(e.bids.history().empty());
    EXPECT_TRUE(e.asks.history().empty());
}

// A small engine with orders and histories on both sides.
void fill(execution_engine& e)
{
    // The offsets used in later tests count on these values: 300 and the order sequences 290 and
    // 299 each take two bytes as varints. A value below 128 would take one byte and shift
    // everything after it.
    e.sequence = 300;
    e.bids.add(id_of(1), 100.5, 1.25, 290);
    e.bids.add(id_of(2), 101, 0.5, 299);
    e.asks.add(id_of(3), 102, 3, 298);
    // Histories are filled by hand, since adding orders directly records none. The negative time
    // covers seconds before the epoch.
    e.bids.history().emplace(zdr::timespec{-5, 7}, book_level{100, 1});
    e.bids.history().emplace(zdr::timespec{10, 0}, book_level{101, 0.5});
    e.bids.history().emplace(zdr::timespec{10, 0}, book_level{101, 0.75}); // equal key, after
    e.asks.history().emplace(zdr::timespec{11, 0}, book_level{102, 3});
}

TEST(SnapshotBlob, EmptyEngine)
{
    execution_engine e;
    const bytes body = serialize(e);
    // Thirteen bytes: sequence 0, then for each side the tag 01 0C, version 04 00 and count 0,
    // then two history counts of 0.
    EXPECT_EQ(body, (bytes{0x00, 0x01, 0x0C, 0x04, 0x00, 0x00, 0x01, 0x0C, 0x04, 0x00, 0x00, 0x00, 0x00}));
    execution_engine back;
    // Old content shows that a successful load replaces what the engine held and does not add to
    // it.
    back.sequence = 9;
    back.bids.add(id_of(1), 1, 1, 1);
    EXPECT_FALSE(back.deserialize(body));
    expect_empty(back);
}

TEST(SnapshotBlob, Layout)
{
    execution_engine e;
    e.sequence = 300;
    e.asks.add(id_of(0xAB), 1.5, 2.0, 1);
    e.bids.history().emplace(zdr::timespec{-1, 2}, book_level{0.5, 0.25});
    const bytes body = serialize(e);
    // Sequence 300 as a varint: the low seven bits are 0x2C, sent as 0xAC with the continuation
    // bit, then 300 >> 7 = 2. An empty bid block follows, then the head of the ask block with one
    // order.
    bytes want{0xAC, 0x02, 0x01, 0x0C, 0x04, 0x00, 0x00, 0x01, 0x0C, 0x04, 0x00, 0x01};
    for (int i = 0; i < 16; ++i) want.push_back(0xAB);
    want.push_back(0x01);                                                    // sequence
    for (std::uint8_t b : {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}) want.push_back(b); // 1.5
    for (std::uint8_t b : {0, 0, 0, 0, 0, 0, 0x00, 0x40}) want.push_back(b); // 2.0
    want.push_back(0x01);                                                    // bid history count
    // Seconds are written as an unsigned 64-bit varint, so -1 becomes 2^64 - 1: nine bytes of
    // seven set bits make 63, and the tenth byte holds the last one.
    for (int i = 0; i < 9; ++i) want.push_back(0xFF);                        // -1 seconds: 10 bytes
    want.push_back(0x01);
    want.push_back(0x02);                                                    // nanoseconds
    for (std::uint8_t b : {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}) want.push_back(b); // 0.5
    for (std::uint8_t b : {0, 0, 0, 0, 0, 0, 0xD0, 0x3F}) want.push_back(b); // 0.25
    want.push_back(0x00);                                                    // ask history count
    // Fixed bytes catch a change made to writer and reader alike, which a round trip would let
    // through.
    EXPECT_EQ(body, want);

    execution_engine back;
    ASSERT_FALSE(back.deserialize(body));
    expect_same(e, back);
    EXPECT_EQ(back.bids.history().begin()->first, (zdr::timespec{-1, 2}));
}

TEST(SnapshotBlob, RoundTripKeepsOrdersAndHistories)
{
    execution_engine e;
    fill(e);
    const bytes body = serialize(e);
    // The bound may be generous but must never be below the real size.
    EXPECT_LE(body.size(), e.serialized_size_bound());
    execution_engine back;
    ASSERT_FALSE(back.deserialize(body));
    expect_same(e, back);
    // equal history keys keep their order
    auto it = back.bids.history().find(zdr::timespec{10, 0});
    EXPECT_EQ(it->second.size, 0.5);
    EXPECT_EQ(std::next(it)->second.size, 0.75);
}

TEST(SnapshotBlob, RoundTripOfTheRecordedBook)
{
    execution_engine e;
    ASSERT_TRUE(e.load_snapshot({1457759316, 0}, test::recorded_book()));
    const bytes body = serialize(e);
    EXPECT_LE(body.size(), e.serialized_size_bound());
    execution_engine back;
    ASSERT_FALSE(back.deserialize(body));
    expect_same(e, back);
    EXPECT_EQ(back.best_bid().price, e.best_bid().price);
    EXPECT_EQ(back.mid_market(), e.mid_market());
}

TEST(SnapshotBlob, TrailingBytesAreIgnored)
{
    execution_engine e;
    fill(e);
    bytes body = serialize(e);
    // The reader stops after the last ask history entry, so bytes behind it do not turn a good
    // body into an error.
    body.insert(body.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    execution_engine back;
    ASSERT_FALSE(back.deserialize(body));
    expect_same(e, back);
}

// Every proper prefix of a body fails with "unexpected end" and leaves the
// engine empty, whatever it held before.
TEST(SnapshotBlob, EveryTruncationFailsAndResets)
{
    execution_engine e;
    fill(e);
    const bytes body = serialize(e);
    // Starts at the empty body and stops one byte short of the full one, which would load.
    for (std::size_t n = 0; n < body.size(); ++n) {
        execution_engine back;
        // Filled again for each length, so that every failure has something to clear.
        fill(back);
        const auto ec = back.deserialize(std::span<const std::uint8_t>(body.data(), n));
        ASSERT_EQ(ec, serialization_error(zdr::serialization::error::unexpected_eof)) << n;
        expect_empty(back);
    }
}

TEST(SnapshotBlob, CutAfterTheBidBlock)
{
    execution_engine e;
    fill(e);
    const bytes body = serialize(e);
    // 75 bytes: 2 for the sequence, 2 tag, 2 version, 1 count, and 34 for each of the two bids (id
    // 16, sequence 2, price 8, size 8).
    const std::size_t bid_block_end = 2 + 2 + 2 + 1 + 2 * (16 + 2 + 8 + 8);
    execution_engine back;
    back.asks.add(id_of(9), 1, 1, 1);
    EXPECT_EQ(back.deserialize(std::span<const std::uint8_t>(body.data(), bid_block_end)),
              serialization_error(zdr::serialization::error::unexpected_eof));
    expect_empty(back); // no half-loaded book under the stored sequence
}

TEST(SnapshotBlob, BadTagAndVersion)
{
    execution_engine e;
    fill(e);
    const bytes good = serialize(e);
    struct row {
        std::size_t at;
        std::uint8_t value;
        zdr::serialization::error error;
    };
    // The same sum as the end of the bid block, 75, which is where the ask tag starts.
    const std::size_t asks_block = 2 + 2 + 2 + 1 + 2 * (16 + 2 + 8 + 8);
    // Each row spoils one byte. The sequence fills bytes 0 and 1, so the bid tag starts at 2 and
    // its version at 4. The version is little-endian, so a 1 in its second byte makes 0x0104.
    const row rows[] = {
        {2, 0x02, zdr::serialization::error::unexpected_byte},               // bids tag 02 0C
        {4, 0x05, zdr::serialization::error::unsupported_type},              // bids version 5
        {asks_block, 0x00, zdr::serialization::error::unexpected_byte},      // asks tag
        {asks_block + 3, 0x01, zdr::serialization::error::unsupported_type}, // asks version 0x0104
    };
    for (const auto& r : rows) {
        // A fresh copy each time, so the errors do not pile up and the first bad byte is the one
        // under test.
        bytes body = good;
        body[r.at] = r.value;
        execution_engine back;
        fill(back);
        EXPECT_EQ(back.deserialize(body), serialization_error(r.error)) << r.at;
        expect_empty(back);
    }
}

TEST(SnapshotBlob, CountsAreBoundedByTheBytesLeft)
{
    // sequence 0, tag, version, then an order count of 2^62 with nothing after:
    // refused before anything is allocated.
    bytes body{0x00, 0x01, 0x0C, 0x04, 0x00};
    // Eight bytes of 0x80 add 56 zero bits, and 0x40 is bit 6 of the next group: 2^(56 + 6) =
    // 2^62.
    for (int i = 0; i < 8; ++i) body.push_back(0x80);
    body.push_back(0x40);
    execution_engine back;
    EXPECT_EQ(back.deserialize(body), serialization_error(zdr::serialization::error::unexpected_eof));
    expect_empty(back);

    // one order announced, 32 bytes present (an order takes at least 33)
    bytes one{0x00, 0x01, 0x0C, 0x04, 0x00, 0x01};
    // The least an order can take is 16 for the id, 1 for the sequence and 8 each for price and
    // size, so 32 bytes fall one short.
    one.resize(one.size() + 32, 0x00);
    EXPECT_EQ(back.deserialize(one), serialization_error(zdr::serialization::error::unexpected_eof));

    // a history count far beyond the bytes left
    bytes history{0x00, 0x01, 0x0C, 0x04, 0x00, 0x00, 0x01, 0x0C, 0x04, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00};
    // The count FF FF FF 7F is 2^28 - 1 = 268435455 entries, with a single byte left behind it.
    EXPECT_EQ(back.deserialize(history), serialization_error(zdr::serialization::error::unexpected_eof));
    expect_empty(back);
}

TEST(SnapshotBlob, NaNInAnOrderIsRefused)
{
    execution_engine e;
    e.bids.add(id_of(1), 100, 1, 1);
    bytes body = serialize(e);
    // the price's 8 bytes follow the tag, version, count, id and sequence
    const std::size_t price_at = 1 + 2 + 2 + 1 + 16 + 1;
    // The bit pattern 0x7FF8000000000000, lowest byte first.
    const std::uint8_t quiet_nan[] = {0, 0, 0, 0, 0, 0, 0xF8, 0x7F};
    std::copy(std::begin(quiet_nan), std::end(quiet_nan), body.begin() + static_cast<std::ptrdiff_t>(price_at));
    execution_engine back;
    // All the bytes are there, so the error is a bad value and not an early end. A NaN compares
    // false with every price and would have no place in a book sorted by price.
    EXPECT_EQ(back.deserialize(body), serialization_error(zdr::serialization::error::unexpected_byte));
    expect_empty(back);
}

TEST(SnapshotBlob, LongVarints)
{
    execution_engine e;
    e.sequence = std::numeric_limits<std::uint64_t>::max();
    e.bids.add(id_of(1), 1, 1, std::numeric_limits<std::uint64_t>::max());
    // The smallest seconds value has only its top bit set, so as an unsigned varint it needs all
    // ten bytes too.
    e.asks.history().emplace(zdr::timespec{std::numeric_limits<std::int64_t>::min(), 999999999}, book_level{1, 2});
    const bytes body = serialize(e);
    EXPECT_EQ(body[0], 0xFF);
    EXPECT_EQ(body[9], 0x01); // ten bytes for 2^64 - 1
    execution_engine back;
    ASSERT_FALSE(back.deserialize(body));
    expect_same(e, back);
    EXPECT_EQ(back.asks.history().begin()->first.tv_sec, std::numeric_limits<std::int64_t>::min());
}

TEST(SnapshotBlob, SinkResultIsReturned)
{
    execution_engine e;
    const auto failure = make_error_code(zdr::client::error::unknown);
    // The sink's error comes back unchanged, which is how a caller learns that the body was not
    // taken.
    EXPECT_EQ(e.serialize([&](std::span<const std::uint8_t>) { return failure; }), failure);
}

} // namespace
} // namespace zdr::finance::coinbase
