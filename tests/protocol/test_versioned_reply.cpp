// The versioned reply envelope and the collection of batched replies.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/serialization/wire_bytes.hpp"
#include "zdr/chord/chord_carrier_reply.hpp"
#include "zdr/protocol/versioned_reply.hpp"

namespace zdr::protocol {
namespace {

using serialization::input_span;
using test::bytes;
using test::hex;

struct record {
    int version = -1;
    std::uint64_t value = 0;
};

template <int V>
error_code read_layout(input_span& in, record& r)
{
    r.version = V;
    return serialization::read_varint64(in, r.value);
}

const versioned_record_readers<record> readers{&read_layout<0>, &read_layout<1>, &read_layout<2>, &read_layout<3>};

TEST(VersionedReply, DispatchAndFallBack)
{
    struct reply_case {
        const char* name;
        const char* wire;
        error_code error;
        int version;
        std::uint64_t value;
    };
    const reply_case cases[] = {
        {"marker, version 3", "94 F6 FF FF FF FF FF FF FF 01 03 00 2A", {}, 3, 42},
        {"marker, version 0", "94 F6 FF FF FF FF FF FF FF 01 00 00 07", {}, 0, 7},
        {"marker, version 4", "94 F6 FF FF FF FF FF FF FF 01 04 00 2A", serialization::error::unsupported_type, -1, 0},
        {"no marker", "2A", {}, 0, 42},
        {"empty payload", "", serialization::error::unexpected_eof, 0, 0},
        {"marker without version", "94 F6 FF FF FF FF FF FF FF 01 03", {}, 0, versioned_reply_marker},
        {"other value first", "95 F6 FF FF FF FF FF FF FF 01 03 00", {}, 0, 0xFFFFFFFFFFFFFB15ull},
    };
    for (const auto& c : cases) {
        const bytes wire = hex(c.wire);
        record r;
        const auto result = read_versioned_reply(test::span_of(wire), r, readers);
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(r.version, c.version) << c.name;
        if (!c.error) {
            EXPECT_EQ(r.value, c.value) << c.name;
            EXPECT_EQ(result.api_error, zdr_e_ok);
        } else {
            EXPECT_NE(result.api_error, zdr_e_ok);
        }
    }
}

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
    const std::vector<chord::chord_carrier_reply> replies{reply(2, p5), reply(0, p6)};
    ASSERT_FALSE(collect_versioned_replies(collector, replies));
    EXPECT_EQ(collector.slots[2].value, 5u);
    EXPECT_EQ(collector.slots[0].value, 6u);
    EXPECT_EQ(collector.slots[0].version, 2);
    EXPECT_EQ(collector.slots[1].version, -1) << "a request without a reply keeps its empty slot";

    versioned_reply_collector<record> empty{3, readers};
    EXPECT_FALSE(collect_versioned_replies(empty, std::vector<chord::chord_carrier_reply>{}));
}

TEST(VersionedReply, CollectStopsAtTheFirstFailure)
{
    const bytes p = hex("01");
    {
        versioned_reply_collector<record> collector{3, readers};
        const std::vector<chord::chord_carrier_reply> replies{reply(0, p), reply(3, p), reply(1, p)};
        EXPECT_EQ(collect_versioned_replies(collector, replies), zdr::kernel::error::internal);
        EXPECT_EQ(collector.slots[0].value, 1u);
        EXPECT_EQ(collector.slots[1].version, -1);
    }
    {
        versioned_reply_collector<record> collector{3, readers};
        std::vector<chord::chord_carrier_reply> replies{reply(0, p), reply(1, p), reply(2, p)};
        replies[1].result.error = zdr::chord::error::wrong_peer;
        EXPECT_EQ(collect_versioned_replies(collector, replies), zdr::chord::error::wrong_peer);
        EXPECT_EQ(collector.slots[0].value, 1u);
        EXPECT_EQ(collector.slots[2].version, -1);
    }
    {
        const bytes cut = hex("80");
        versioned_reply_collector<record> collector{2, readers};
        const std::vector<chord::chord_carrier_reply> replies{reply(0, cut)};
        EXPECT_EQ(collect_versioned_replies(collector, replies), serialization::error::unexpected_eof);
    }
}

} // namespace
} // namespace zdr::protocol
