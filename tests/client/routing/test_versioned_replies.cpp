// The collection of batched replies whose records come in the versioned
// envelope: each in the slot its client id names, the first failure ending
// the collection.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/serialization/wire_bytes.hpp"
#include "zdr/chord/chord_carrier_reply.hpp"
#include "zdr/client/routing/versioned_replies.hpp"

namespace zdr::client {
namespace {

using protocol::error_code;
using protocol::versioned_record_readers;
using serialization::input_span;
using zdr::test::bytes;
using zdr::test::hex;

// The defaults mark a slot that no reader has touched: -1 is no valid layout number here, so the
// tests can tell an empty slot from a record whose value is 0.
struct record {
    int version = -1;
    std::uint64_t value = 0;
};

// Stamps the record with the layout it was instantiated for, which shows the tests which reader
// was picked. The version is set before the read, so it changes even if the varint is bad.
template <int V>
error_code read_layout(input_span& in, record& r)
{
    r.version = V;
    return serialization::read_varint64(in, r.value);
}

// The position in the list is the layout version, so the order of the four readers matters.
const versioned_record_readers<record> readers{&read_layout<0>, &read_layout<1>, &read_layout<2>, &read_layout<3>};

// The slice is built from the address and size of the payload, so callers pass named byte vectors
// that outlive the reply, not temporaries.
chord::chord_carrier_reply reply(std::uint64_t index, const bytes& payload)
{
    chord::chord_carrier_reply r;
    r.index = index;
    r.result.content = zdr::slice{payload.data(), payload.size()};
    return r;
}

TEST(VersionedReply, CollectFillsSlotsByClientId)
{
    const bytes p5 = hex("05");
    const bytes p6 = hex("94 F6 FF FF FF FF FF FF FF 01 02 00 06");
    versioned_reply_collector<record> collector{3, readers};
    // The replies come as 2, then 0, to prove that the index picks the slot and not the order of
    // arrival. The second payload selects the reader of layout 2, which takes the final 06 as the
    // value.
    const std::vector<chord::chord_carrier_reply> replies{reply(2, p5), reply(0, p6)};
    ASSERT_FALSE(collect_versioned_replies(collector, replies));
    EXPECT_EQ(collector.slots[2].value, 5u);
    EXPECT_EQ(collector.slots[0].value, 6u);
    EXPECT_EQ(collector.slots[0].version, 2);
    EXPECT_EQ(collector.slots[1].version, -1) << "a request without a reply keeps its empty slot";

    versioned_reply_collector<record> empty{3, readers};
    // No replies at all is a success, not a missing answer.
    EXPECT_FALSE(collect_versioned_replies(empty, std::vector<chord::chord_carrier_reply>{}));
}

TEST(VersionedReply, CollectStopsAtTheFirstFailure)
{
    const bytes p = hex("01");
    {
        versioned_reply_collector<record> collector{3, readers};
        // Index 3 is one past the last of three slots. The record stored before it stays, and the
        // valid reply after it is not collected.
        const std::vector<chord::chord_carrier_reply> replies{reply(0, p), reply(3, p), reply(1, p)};
        EXPECT_EQ(collect_versioned_replies(collector, replies), zdr::kernel::error::internal);
        EXPECT_EQ(collector.slots[0].value, 1u);
        EXPECT_EQ(collector.slots[1].version, -1);
    }
    {
        versioned_reply_collector<record> collector{3, readers};
        std::vector<chord::chord_carrier_reply> replies{reply(0, p), reply(1, p), reply(2, p)};
        // The carrier's own error is returned as it is, although the payload of that reply would
        // decode.
        replies[1].result.error = zdr::chord::error::wrong_peer;
        EXPECT_EQ(collect_versioned_replies(collector, replies), zdr::chord::error::wrong_peer);
        EXPECT_EQ(collector.slots[0].value, 1u);
        EXPECT_EQ(collector.slots[2].version, -1);
    }
    {
        // 80 has the continuation bit set and no byte after it, so the varint is cut short.
        const bytes cut = hex("80");
        versioned_reply_collector<record> collector{2, readers};
        const std::vector<chord::chord_carrier_reply> replies{reply(0, cut)};
        EXPECT_EQ(collect_versioned_replies(collector, replies), serialization::error::unexpected_eof);
    }
}

} // namespace
} // namespace zdr::client
