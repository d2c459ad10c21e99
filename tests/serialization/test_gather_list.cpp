// The gather-list writer: span merging, scratch room, fixed lists and
// flattening.
#include <cstdint>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "tests/serialization/wire_bytes.hpp"
#include "zdr/serialization/gather_list.hpp"
#include "zdr/serialization/span_writer.hpp"

namespace zdr::serialization {
namespace {

using test::hex;

TEST(GatherList, ScratchRunsMergeAndReferencesSplitThem)
{
    zdr::buffer scratch(64);
    scratch_space space{scratch};
    gather_list list;
    span_writer w{list, space};
    const std::string a = "hello";
    const std::string b = "world!";
    write_u16(w, 7);
    write_string(w, a);
    write_string(w, b);
    write_string(w, "");
    write_byte(w, 1);

    // [u16 + len a] [a] [len b] [b] [len "" + byte]
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].data(), scratch.data());
    EXPECT_EQ(list[0].size(), 3u);
    EXPECT_EQ(static_cast<const void*>(list[1].data()), static_cast<const void*>(a.data()));
    EXPECT_EQ(list[2].size(), 1u);
    EXPECT_EQ(static_cast<const void*>(list[3].data()), static_cast<const void*>(b.data()));
    EXPECT_EQ(list[4].size(), 2u) << "an empty string adds no span for its bytes";
    EXPECT_EQ(test::joined(list), hex("07 00 05 68 65 6C 6C 6F 06 77 6F 72 6C 64 21 00 01"));
}

TEST(GatherList, AppendRules)
{
    const std::uint8_t data[8] = {};
    gather_list list;
    gather_append(list, byte_span{data, 0});
    EXPECT_TRUE(list.empty()) << "empty spans are dropped";
    gather_append(list, byte_span{data, 2});
    gather_append(list, byte_span{data + 2, 3});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].size(), 5u);
    gather_append(list, byte_span{data + 6, 1});
    EXPECT_EQ(list.size(), 2u);
}

TEST(GatherList, FixedListOverflowRaisesMemoryExhaustion)
{
    const std::uint8_t data[16] = {};
    fixed_gather_list<3> list;
    gather_append(list, byte_span{data, 1});
    gather_append(list, byte_span{data + 2, 1});
    gather_append(list, byte_span{data + 4, 1});
    gather_append(list, byte_span{data + 5, 2}); // adjacent to the third: merges
    EXPECT_EQ(list.size(), 3u);
    EXPECT_THROW(gather_append(list, byte_span{data + 9, 1}), std::bad_alloc);
    EXPECT_EQ(list.size(), 3u);
}

TEST(GatherList, ScratchChecksRoomBeforeWriting)
{
    std::uint8_t raw[12];
    std::fill(std::begin(raw), std::end(raw), 0xEE);
    scratch_space space{raw, 10};
    gather_list list;
    span_writer w{list, space};
    write_fixed_u64(w, 1);
    EXPECT_THROW(write_varint64(w, std::uint64_t{1} << 20), scratch_overflow);
    EXPECT_THROW(write_fixed_u64(w, 2), std::bad_alloc);
    EXPECT_EQ(raw[8], 0xEE) << "nothing written past the room";
    EXPECT_EQ(raw[10], 0xEE);
    write_u16(w, 0xFFFF); // exactly the room left
    EXPECT_EQ(space.remaining(), 0u);
    EXPECT_EQ(raw[10], 0xEE);
    EXPECT_EQ(test::joined(list).size(), 10u);
}

TEST(GatherList, FlattenKeepsOneScratchSpanInPlace)
{
    zdr::buffer buf(13);
    const std::uint8_t* original = buf.data();
    scratch_space space{buf};
    fixed_gather_list<4> list;
    span_writer w{list, space};
    write_u16(w, 184);
    write_byte(w, 0);
    write_blob(w, byte_span{});
    flatten_into_buffer(list, buf);
    EXPECT_EQ(buf.data(), original);
    EXPECT_EQ(test::to_hex(buf.data(), buf.size()), "B8 00 00 00");
}

TEST(GatherList, FlattenCopiesSeveralSpansIntoANewBuffer)
{
    zdr::buffer buf(16);
    scratch_space space{buf};
    gather_list list;
    span_writer w{list, space};
    const std::string payload = "xyz";
    write_u16(w, 29);
    write_string(w, payload);
    write_byte(w, 9);
    ASSERT_EQ(list.size(), 3u);
    flatten_into_buffer(list, buf);
    EXPECT_EQ(test::to_hex(buf.data(), buf.size()), "1D 00 03 78 79 7A 09");
}

} // namespace
} // namespace zdr::serialization
