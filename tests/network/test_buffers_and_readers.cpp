// Shared buffers, payload lists and the reply readers added beside the
// primitive encodings.
#include <gtest/gtest.h>

#include "zdr/serialization/reply_readers.hpp"
#include "zdr/serialization/shared_buffers.hpp"

namespace {

using namespace zdr;
using namespace zdr::serialization;
using bytes = std::vector<std::uint8_t>;

TEST(shared_buffers, SizedBuffersAndGathering)
{
    auto empty = make_shared_buffer_sized(0);
    EXPECT_EQ(empty->size(), 0u);
    EXPECT_EQ(empty->data(), nullptr);

    auto b = make_shared_buffer_sized(10);
    std::memcpy(b->data(), "0123456789", 10);
    // Shrinking keeps the memory block, and growing back keeps the first four bytes. Bytes 4 to 9
    // are not compared after the regrowth.
    const std::uint8_t* block = b->data();
    b->resize(4);
    EXPECT_EQ(b->data(), block);
    b->resize(10);
    EXPECT_EQ(std::memcmp(b->data(), "0123", 4), 0);

    const bytes x{1, 2, 3};
    const bytes y{4, 5, 6, 7, 8};
    // The empty span in the middle adds nothing, so 3 + 0 + 5 bytes come out in list order.
    std::vector<byte_span> list{byte_span{x}, byte_span{}, byte_span{y}};
    buffer out;
    EXPECT_FALSE(gather_to_buffer(list, out));
    EXPECT_EQ(bytes(out.begin(), out.end()), (bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(shared_buffers, PayloadListCopiesShareTheBuffers)
{
    auto list = make_shared_payload_list();
    for (int i = 0; i < 3; ++i) list->push_back(make_shared_buffer_sized(8));
    {
        // Copying the list copies pointers, not bytes: each count rises to 2 and falls back when
        // the copy goes out of scope.
        payload_list copy = *list;
        for (const auto& p : *list) EXPECT_EQ(p.use_count(), 2);
    }
    for (const auto& p : *list) EXPECT_EQ(p.use_count(), 1);
}

TEST(reply_readers, Table)
{
    {
        // 0x05 is 5. 0xAC carries 44 and a continuation bit, 0x02 adds 2 * 128, which makes 300.
        const bytes in{0x05, 0xAC, 0x02};
        input_span s{in.data(), in.size()};
        std::uint64_t a = 0, b = 0;
        ASSERT_FALSE(read_varint64_pair(s, a, b));
        EXPECT_EQ(a, 5u);
        EXPECT_EQ(b, 300u);
    }
    {
        // The second number announces another byte that is not there. The first has already been
        // stored when the error is returned.
        const bytes in{0x07, 0x80};
        input_span s{in.data(), in.size()};
        std::uint64_t a = 0, b = 0;
        EXPECT_EQ(read_varint64_pair(s, a, b), error::unexpected_eof);
        EXPECT_EQ(a, 7u);
    }
    {
        const bytes in{0x01, 0x02, 0x03};
        input_span s{in.data(), in.size()};
        std::uint32_t v = 0;
        EXPECT_EQ(read_fixed_u32(s, v), error::unexpected_eof);
        // A failed fixed-size read consumes nothing: the three bytes are still there.
        EXPECT_EQ(s.size, 3u);
    }
    {
        const bytes in{0x03, 0x41, 0x42};
        input_span s{in.data(), in.size()};
        byte_span v;
        EXPECT_EQ(read_byte_run(s, v), error::unexpected_eof);
        // Unlike the fixed-size read, this one has consumed the length byte, so two of the three
        // bytes remain.
        EXPECT_EQ(s.size, 2u);
    }
    {
        // Optional buffer: 0x80 empties the slot, 0x04 reads a byte run.
        const bytes in{0x80, 0x04, 0x02, 0xAA, 0xBB, 0x05};
        input_span s{in.data(), in.size()};
        // Starts out filled, so that the emptying is visible.
        auto slot = std::make_shared<buffer>();
        ASSERT_FALSE(read_optional_buffer(s, slot));
        EXPECT_FALSE(slot);
        ASSERT_FALSE(read_optional_buffer(s, slot));
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->size(), 2u);
        // 0x05 is neither of the two accepted markers.
        EXPECT_EQ(read_optional_buffer(s, slot), error::unexpected_byte);
    }
    {
        // Profile entries: a count the input cannot hold is refused.
        std::vector<std::pair<std::uint8_t, std::uint64_t>> out;
        // 0xE8 0x07 encodes 104 + 7 * 128 = 1000 entries, but four bytes follow. The list has to
        // stay empty on refusal.
        const bytes big{0xE8, 0x07, 0, 0, 0, 0};
        input_span s{big.data(), big.size()};
        EXPECT_EQ(read_profile_entries(s, out), error::unexpected_eof);
        EXPECT_TRUE(out.empty());
        // Two entries, each a single byte followed by a variable-length number: 1 with 5, and 9
        // with 300.
        const bytes two{0x02, 0x01, 0x05, 0x09, 0xAC, 0x02};
        input_span t{two.data(), two.size()};
        ASSERT_FALSE(read_profile_entries(t, out));
        EXPECT_EQ(out, (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{1, 5}, {9, 300}}));
    }
    {
        // A node reference: id, then 127.0.0.1:2836.
        bytes in(32, 0);
        in[0] = 7;
        // The address is stored low byte first, so 01 00 00 7F reads as 127.0.0.1. The port
        // follows in the same order: 14 0B is 0x0B14, or 2836.
        for (std::uint8_t b : {0x80, 0x01, 0x00, 0x00, 0x7F, 0x14, 0x0B}) in.push_back(b);
        input_span s{in.data(), in.size()};
        zdr::id id;
        boost::asio::ip::tcp::endpoint e;
        ASSERT_FALSE(read_node_reference(s, id, e));
        EXPECT_EQ(id.words[0], 7u);
        EXPECT_EQ(e, (boost::asio::ip::tcp::endpoint{boost::asio::ip::make_address("127.0.0.1"), 2836}));
    }
    // Pins the numeric values behind the error names, so renumbering an enumerator fails here.
    EXPECT_EQ(make_serialization_error(2), error::unexpected_eof);
    EXPECT_EQ(zdr::chord::make_chord_error(4), zdr::chord::error::unexpected_reply);
    EXPECT_EQ(zdr::network::make_network_error(7), zdr::network::error::input_buffer_too_small);
}

} // namespace
