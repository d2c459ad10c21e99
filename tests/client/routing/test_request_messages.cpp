// Byte layouts of the single-message requests: head, bodies, varints, flag
// bytes, and the join of referenced strings into one message.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/client/bodies/entry_requests.hpp"

namespace test_request_messages {
namespace {

using namespace zdr;
using namespace zdr::client;

using bytes = std::vector<std::uint8_t>;

// Returns the whole message as an owned copy. The two payload checks prove that the payload spans
// its buffer from first to last byte, so no unused scratch is left before or after the message.
// The buffer is dereferenced here, so a request without one must not be passed.
bytes message_bytes(const client::client_request& r)
{
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.payload.data(), r.buffer->data());
    EXPECT_EQ(r.payload.size(), r.buffer->size());
    return {r.payload.begin(), r.payload.end()};
}

// An alias as sent: its bytes and the terminating zero.
constexpr std::string_view alias_ab{"ab\0", 3};

// One row of the table: the request is kept by value, so the buffer its payload points into lives
// as long as the row does.
struct message_case {
    const char* what;
    client::client_request request;
    bytes expected;
    std::uint64_t kind;
};

TEST(RequestMessages, BodiesEncodeFieldByField)
{
    const std::string content{"\x01\x02", 2};
    // Each row starts with the code in two bytes, low byte first, and a zero flag byte. Strings
    // follow as a varint length and their bytes. In the first row 1E 00 is code 30, 00 the flags,
    // 03 61 62 00 the alias with its zero, 02 01 02 the content, and 00 00 the expiry pair.
    // Varints carry seven bits per byte, low group first: 500 is 3 * 128 + 116, hence F4 03, while
    // the integer and double values are raw and always take eight bytes.
    const message_case cases[] = {
        {"blob put, worked example",
         encode_request_message(blob_write_body{request_blob_put, alias_ab, content, {}}),
         {0x1E, 0x00, 0x00, 0x03, 0x61, 0x62, 0x00, 0x02, 0x01, 0x02, 0x00, 0x00},
         5},
        {"blob update",
         encode_request_message(blob_write_body{request_blob_update, alias_ab, content, {}}),
         {0x1F, 0x00, 0x00, 0x03, 0x61, 0x62, 0x00, 0x02, 0x01, 0x02, 0x00, 0x00},
         5},
        {"blob put, empty content",
         encode_request_message(blob_write_body{request_blob_put, alias_ab, {}, {}}),
         {0x1E, 0x00, 0x00, 0x03, 0x61, 0x62, 0x00, 0x00, 0x00, 0x00},
         5},
        {"blob put, expiry of 128 s",
         encode_request_message(blob_write_body{request_blob_put, alias_ab, {}, {128, 0}}),
         {0x1E, 0x00, 0x00, 0x03, 0x61, 0x62, 0x00, 0x00, 0x80, 0x01, 0x00},
         5},
        {"entry get",
         encode_request_message(entry_get_body{alias_ab, 0, 0, 0}),
         {0x01, 0x00, 0x00, 0x03, 0x61, 0x62, 0x00, 0x00, 0x00, 0x00},
         6},
        {"entry get, integer read with parameters",
         encode_request_message(entry_get_body{alias_ab, 127, 128, 1}),
         {0x01, 0x00, 0x00, 0x03, 0x61, 0x62, 0x00, 0x7F, 0x80, 0x01, 0x01},
         6},
        {"code 32",
         encode_request_message(blob_write_option_body{alias_ab, "x", 7, {}}),
         {0x20, 0x00, 0x00, 0x03, 0x61, 0x62, 0x00, 0x01, 'x', 0x07, 0x00, 0x00},
         5},
        {"code 34",
         encode_request_message(blob_write_pair_body{alias_ab, "x", "yz", {1, 2}}),
         {0x22, 0x00, 0x00, 0x03, 0x61, 0x62, 0x00, 0x01, 'x', 0x02, 'y', 'z', 0x01, 0x02},
         5},
        {"code 183",
         encode_request_message(coded_name_byte_body{request_remove_by_affix, "p", 2}),
         {183, 0x00, 0x00, 0x01, 'p', 0x02},
         1},
        {"code 192", encode_request_message(coded_name_body{request_range_estimate, "t"}), {192, 0, 0, 1, 't'}, 2},
        {"integer put: the value as 8 raw bytes, then the expiry",
         encode_request_message(value_write_body{request_integer_put, alias_ab, 0x0102, {1, 2}}),
         {70, 0, 0, 0x03, 0x61, 0x62, 0x00, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0x01, 0x02},
         5},
        {"double add keeps the entry's expiry (0, -1)",
         encode_request_message(value_write_body{request_double_add, "d", 0x3FF0000000000000, {0, -1}}),
         {62,   0,    0,    0x01, 'd',  0,    0,    0,    0,    0,    0,    0xF0,
          0x3F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
         5},
        {"time point update: seconds before 1970 take ten bytes",
         encode_request_message(time_write_body{request_time_update, "k", -1, 500, {128, 0}}),
         {66,   0,    0,    0x01, 'k',  0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xF4, 0x03, 0x80, 0x01, 0x00},
         5},
    };
    for (const message_case& c : cases) {
        // The trace also covers the checks inside message_bytes, so a failure there names its row
        // too.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(message_bytes(c.request), c.expected);
        EXPECT_EQ(c.request.payload_kind, c.kind);
    }
}

// A negative field is encoded as its 64-bit pattern, not in a shorter signed form. For -1 all 64
// bits are set: nine groups of seven bits give nine FF bytes, and the one bit left gives the
// closing 01.
TEST(RequestMessages, NegativeExpiryTakesTenBytesPerField)
{
    const auto r = encode_request_message(blob_write_body{request_blob_put, "", "", {-1, 0}});
    const bytes expected{0x1E, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00};
    EXPECT_EQ(message_bytes(r), expected);
}

TEST(RequestMessages, MessageWithoutStringBytesStaysInItsScratch)
{
    // Every byte lies in the scratch: the message is only trimmed, never
    // copied to another block.
    auto buf = make_shared_buffer();
    // Size the buffer before its address is taken: a later growth could move the storage and leave
    // both scratch_start and the scratch pointing at the old block.
    buf->resize(14);
    const std::uint8_t* scratch_start = buf->data();
    serialization::scratch_space scratch{*buf};
    serialization::fixed_gather_list<5> list;
    serialization::span_writer<serialization::fixed_gather_list<5>> w{list, scratch};
    // The head is written by hand, because write_request_body adds just the fields of the body.
    serialization::write_u16(w, 150);
    serialization::write_byte(w, 0);
    bodies::write_request_body(w, coded_name_byte_body{150, "", 9});
    // Adjacent scratch writes merge into one span, and the empty name adds none of its own. The
    // in-place check below depends on this, so the test stops here if it fails.
    ASSERT_EQ(list.size(), 1u);
    serialization::flatten_into_buffer(list, *buf);
    EXPECT_EQ(buf->data(), scratch_start);
    // The buffer shrinks from 14 bytes to the 5 written: two for the code, one flag byte, the zero
    // length and the 9.
    EXPECT_EQ(bytes(buf->begin(), buf->end()), (bytes{150, 0, 0, 0, 9}));

    // Here the code is a template argument, and the result is the usual three-byte head followed
    // by the length of the empty string.
    const auto r = client::serialize_request_body<91>({""});
    EXPECT_EQ(message_bytes(r), (bytes{91, 0, 0, 0}));
}

TEST(RequestMessages, ReferencedStringsSplitTheGatherListUntilTheJoin)
{
    // The worked example of code 30: five spans before the join, two of them
    // in the caller's memory.
    const std::string content{"\x01\x02", 2};
    auto buf = make_shared_buffer();
    buf->resize(43);
    serialization::scratch_space scratch{*buf};
    serialization::fixed_gather_list<8> list;
    serialization::span_writer<serialization::fixed_gather_list<8>> w{list, scratch};
    serialization::write_u16(w, request_blob_put);
    serialization::write_byte(w, 0);
    // The spans hold 4 + 3 + 1 + 2 + 2 = 12 bytes: the head with the alias length, the alias, the
    // content length, the content, and the expiry pair. This is the same message as the first row
    // of the field-by-field test.
    bodies::write_request_body(w, blob_write_body{request_blob_put, alias_ab, content, {}});
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].size(), 4u);
    // Equal addresses show that the list refers to the caller's string and holds no copy, so the
    // alias and the content must stay alive until the spans are joined.
    EXPECT_EQ(list[1].data(), reinterpret_cast<const std::uint8_t*>(alias_ab.data()));
    EXPECT_EQ(list[2].size(), 1u);
    EXPECT_EQ(list[3].data(), reinterpret_cast<const std::uint8_t*>(content.data()));
    EXPECT_EQ(list[4].size(), 2u);
    EXPECT_EQ(serialization::gathered_size(list), 12u);
}

TEST(RequestMessages, LongAliasIsCopiedOnceIntoTheMessage)
{
    const std::string alias(300, 'q');
    const auto r = encode_request_message(entry_get_body{alias, 0, 0, 0});
    const bytes b = message_bytes(r);
    // Three head bytes, a two-byte length, the alias, and three one-byte zeros make 308. The test
    // stops on a mismatch because the lines below index into the bytes.
    ASSERT_EQ(b.size(), 3u + 2 + 300 + 3);
    EXPECT_EQ(b[3], 0xAC); // 300 = 0b10_0101100
    // The high group is 300 >> 7 = 2. It has no continuation bit, so the alias text starts at
    // offset 5.
    EXPECT_EQ(b[4], 0x02);
    EXPECT_EQ(std::string(b.begin() + 5, b.begin() + 305), alias);
    EXPECT_NE(static_cast<const void*>(r.payload.data()), static_cast<const void*>(alias.data()));
}

} // namespace
} // namespace test_request_messages
