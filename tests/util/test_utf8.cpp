// Strict UTF-8 validation: every position of a long text, the edges of the
// bulk ASCII steps, and the refused forms.
#include <string>

#include <gtest/gtest.h>

#include "zdr/util/utf8.hpp"

namespace {

using zdr::util::is_valid_utf8;

// A byte that no valid text holds, at every position of ASCII texts of
// lengths around the inline limit and the bulk steps (8 and 32 bytes), is
// found wherever it lies; the same texts without it pass.
TEST(utf8, a_bad_byte_is_found_at_any_position)
{
    for (const std::size_t length : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 257u}) {
        const std::string clean(length, 'a');
        EXPECT_TRUE(is_valid_utf8(clean)) << length;
        for (std::size_t at = 0; at < length; ++at) {
            std::string spoiled = clean;
            spoiled[at] = '\xff';
            EXPECT_FALSE(is_valid_utf8(spoiled)) << length << " at " << at;
        }
    }
}

// Sequences that straddle the bulk steps' edges are read whole.
TEST(utf8, sequences_across_the_bulk_steps)
{
    struct text_case {
        std::size_t ascii_before; // ASCII bytes before the sequence
        std::string sequence;
        bool valid;
    };
    const text_case cases[] = {
        {31, "\xc3\xa9", true},          // e acute across the 32-byte edge
        {30, "\xe2\x82\xac", true},      // euro sign across it
        {29, "\xf0\x9f\x98\x80", true},  // U+1F600 across it
        {31, "\xc3\x28", false},         // lead byte without its continuation
        {62, "\xe0\x80\x80", false},     // overlong across the 64-byte edge
        {63, "\xed\xa0\x80", false},     // encoded surrogate
        {33, "\xf4\x90\x80\x80", false}, // above U+10FFFF
        {95, "\xc3", false},             // truncated (at the end, or before ASCII)
    };
    for (const auto& c : cases) {
        for (const std::size_t after : {0u, 1u, 40u}) {
            const std::string text = std::string(c.ascii_before, 'x') + c.sequence + std::string(after, 'y');
            EXPECT_EQ(is_valid_utf8(text), c.valid) << c.ascii_before << " + " << c.sequence.size() << " + " << after;
        }
    }
}

} // namespace
