// Buffers that view bytes they do not own: reading shows the viewed bytes
// in place; copying and every change of size give the buffer bytes of its
// own and leave the viewed ones as they were; destroying a view frees
// nothing (the viewed bytes here are a local array, which the allocator
// must never be handed).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "zdr/serialization/buffer.hpp"

namespace test_buffer_view {

namespace {

std::string text(const zdr::buffer& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

TEST(BufferView, ReadsInPlaceAndOwnsNothing)
{
    const std::uint8_t bytes[] = {'v', 'i', 'e', 'w'};
    const zdr::buffer v = zdr::buffer::view(bytes, 4);
    EXPECT_EQ(v.data(), bytes);
    EXPECT_EQ(v.size(), 4u);
    EXPECT_EQ(v.capacity(), 0u);
    EXPECT_FALSE(v.empty());
    EXPECT_EQ(text(v), "view");

    const zdr::buffer none = zdr::buffer::view(bytes, 0);
    EXPECT_TRUE(none.empty());
}

// Each change, made to a fresh view of "abcdef": the bytes it leaves, and
// that the buffer then owns them (its data elsewhere, a capacity) while the
// viewed bytes are unchanged.
TEST(BufferView, CopiesAndChangesTakeBytesOfTheirOwn)
{
    struct change_case {
        const char* what;
        std::function<zdr::buffer(zdr::buffer&)> change; // returns the buffer to check
        std::string expected;
        bool owns;
    };
    const change_case cases[] = {
        {"copy constructed", [](zdr::buffer& v) { return zdr::buffer(v); }, "abcdef", true},
        {"copy assigned",
         [](zdr::buffer& v) {
             zdr::buffer b(3);
             b = v;
             return b;
         },
         "abcdef", true},
        {"grown",
         [](zdr::buffer& v) {
             v.resize(8);
             v.data()[6] = 'g';
             v.data()[7] = 'h';
             return std::move(v);
         },
         "abcdefgh", true},
        {"shrunk",
         [](zdr::buffer& v) {
             v.resize(2);
             v.data()[0] = 'X';
             return std::move(v);
         },
         "Xb", true},
        {"reserved below its size",
         [](zdr::buffer& v) {
             v.reserve(1);
             v.data()[5] = 'F';
             return std::move(v);
         },
         "abcdeF", true},
        {"appended",
         [](zdr::buffer& v) {
             v.append("!", 1);
             return std::move(v);
         },
         "abcdef!", true},
        {"cleared then appended",
         [](zdr::buffer& v) {
             v.clear();
             v.append("zz", 2);
             return std::move(v);
         },
         "zz", true},
        {"moved", [](zdr::buffer& v) { return std::move(v); }, "abcdef", false},
        {"released",
         [](zdr::buffer& v) {
             v.release();
             return std::move(v);
         },
         "", true},
    };
    for (const auto& c : cases) {
        std::uint8_t bytes[] = {'a', 'b', 'c', 'd', 'e', 'f'};
        zdr::buffer v = zdr::buffer::view(bytes, sizeof bytes);
        const zdr::buffer got = c.change(v);
        EXPECT_EQ(text(got), c.expected) << c.what;
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes), "abcdef") << c.what;
        if (c.owns) {
            EXPECT_TRUE(got.data() == nullptr || (got.data() != bytes && got.capacity() >= got.size())) << c.what;
        } else {
            EXPECT_EQ(got.data(), bytes) << c.what;
            EXPECT_EQ(got.capacity(), 0u) << c.what;
        }
    }
}

} // namespace

} // namespace test_buffer_view
