/*
 * Checks that a shared buffer made from a pointer and a length holds its own bytes, and that a
 * null pointer with length zero still yields a buffer.
 */
#include "zdr/serialization/buffer_copy.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

TEST(SharedBufferCopy, CopiesTheBytesAndAllocatesNothingForNone)
{
    std::string source = "bytes";
    const auto copy = zdr::make_shared_buffer_copy(source.data(), source.size());
    // Changing the source after the call would show in a copy that aliased it.
    source[0] = 'X';
    ASSERT_EQ(copy->size(), 5u);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(copy->data()), copy->size()), "bytes");

    const auto empty = zdr::make_shared_buffer_copy(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->size(), 0u);
    EXPECT_EQ(empty->capacity(), 0u);
    EXPECT_NE(empty, zdr::make_shared_buffer_copy(nullptr, 0)) << "each call gives its own buffer";
}

} // namespace
