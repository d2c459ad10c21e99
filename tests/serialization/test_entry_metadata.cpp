// Entry metadata records: the minimal record, every cut, field sequencing.
#include <cstdint>

#include <gtest/gtest.h>

#include "tests/serialization/wire_bytes.hpp"
#include "zdr/serialization/entry_metadata.hpp"

namespace zdr::serialization {
namespace {

using test::bytes;
using test::hex;
using test::span_of;

// The shortest record: empty content, one-byte varints, two stamps of
// 1 + 1 + 32 + 1 bytes.
bytes minimal_record(std::uint8_t first_byte, std::uint8_t entry_type)
{
    // Content length 0 and first number 0. The whole adds up to 2 + 1 + 2 x 35 + 2 = 75 bytes.
    bytes r = hex("00 00");
    r.push_back(first_byte);
    for (int stamp = 0; stamp < 2; ++stamp) {
        r.push_back(0x00);
        r.push_back(0x00);
        r.insert(r.end(), 32, 0x00);
        r.push_back(0x00);
    }
    r.push_back(entry_type);
    r.push_back(0x00);
    return r;
}

TEST(EntryMetadata, MinimalRecordIs75Bytes)
{
    const bytes wire = minimal_record(0xFF, 0x04);
    ASSERT_EQ(wire.size(), 75u);
    kernel::entry_metadata m;
    // Starts with content so that the empty result shows the old bytes were replaced and not kept.
    m.content = {1, 2, 3};
    input_span in = span_of(wire);
    ASSERT_FALSE(read_entry_metadata(in, m));
    EXPECT_TRUE(m.content.empty());
    EXPECT_EQ(m.first_byte, 0xFF) << "plain bytes, not booleans";
    EXPECT_EQ(m.entry_type, 0x04);
    EXPECT_TRUE(m.first_stamp.is_zero());
    EXPECT_EQ(in.size, 0u);
}

bytes full_record()
{
    bytes r = hex("03 C0 FF EE");         // content
    // Varints carry seven bits per byte, lowest group first, with the top bit set while more
    // follow: 0x96 0x01 is 22 + 1 x 128 = 150.
    r.push_back(0x96), r.push_back(0x01); // first number 150
    r.push_back(0x7E);                    // first byte
    for (int stamp = 1; stamp <= 2; ++stamp) {
        r.push_back(static_cast<std::uint8_t>(stamp)); // first
        r.push_back(0x02);                             // second
        // The two ids run from 0x20 to 0x3F and from 0x40 to 0x5F, so no byte value repeats and a
        // shifted or swapped id shows.
        for (int i = 0; i < 32; ++i) r.push_back(static_cast<std::uint8_t>(stamp * 32 + i));
        r.push_back(0x05); // counter
    }
    r.push_back(0x03);                    // entry type
    r.push_back(0x80), r.push_back(0x02); // second number 256
    return r;
}

TEST(EntryMetadata, FullRecordAndTrailingBytes)
{
    bytes wire = full_record();
    wire.push_back(0xAB); // not looked at
    kernel::entry_metadata m;
    input_span in = span_of(wire);
    ASSERT_FALSE(read_entry_metadata(in, m));
    EXPECT_EQ(test::to_hex(m.content), "C0 FF EE");
    EXPECT_EQ(m.first_number, 150u);
    EXPECT_EQ(m.first_byte, 0x7E);
    EXPECT_EQ(m.first_stamp.first, 1u);
    EXPECT_EQ(m.second_stamp.first, 2u);
    // The second id begins 40 41 up to 47; read with the low byte first, 0x47 ends up on top.
    EXPECT_EQ(m.second_stamp.node_id.words[0], 0x4746454443424140ull);
    EXPECT_EQ(m.second_stamp.counter, 5u);
    EXPECT_EQ(m.entry_type, 3);
    EXPECT_EQ(m.second_number, 256u);

    // The content is a copy: changing the reply does not change the record.
    wire[1] = 0x00;
    EXPECT_EQ(m.content[0], 0xC0);
}

TEST(EntryMetadata, EveryCutIsRefusedAndKeepsTheLaterDefaults)
{
    const bytes wire = full_record();
    // The second stamp starts at offset 42. Cuts from 43 to 77 thus hold between one and all 35 of
    // its bytes but never the entry type at offset 77, so the fields before the stamp are set and
    // those after it keep their defaults.
    const std::size_t field5_start = 4 + 2 + 1 + 35 + 1; // inside the second stamp from here
    for (std::size_t n = 0; n < wire.size(); ++n) {
        kernel::entry_metadata m;
        input_span in{wire.data(), n};
        EXPECT_EQ(read_entry_metadata(in, m), error::unexpected_eof) << "cut at " << n;
        if (n >= field5_start && n < field5_start + 35) {
            EXPECT_EQ(m.first_stamp.first, 1u) << n;
            EXPECT_EQ(m.first_byte, 0x7E);
            EXPECT_EQ(m.entry_type, 255) << n;
            EXPECT_EQ(m.second_number, 0u) << n;
        }
    }
}

TEST(EntryMetadata, ShortContentLeavesThePreviousContent)
{
    // Announces 5 bytes of content with 3 left; the old content survives because it is not touched
    // until the length is known to fit.
    const bytes wire = hex("05 01 02 03");
    kernel::entry_metadata m;
    m.content = {9, 9};
    input_span in = span_of(wire);
    EXPECT_EQ(read_entry_metadata(in, m), error::unexpected_eof);
    EXPECT_EQ(test::to_hex(m.content), "09 09");
}

} // namespace
} // namespace zdr::serialization
