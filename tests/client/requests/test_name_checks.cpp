// Names given for entries: the alias checks and the UTF-8 validator.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "zdr/client/requests/name_checks.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/utf8.hpp"

namespace {

// Checks which entry names are accepted and compares the UTF-8 validator with a simple decoder
// written for the tests. alias_failure turns the exception of a refused name into a code and
// message pair, and gives zdr_e_ok with an empty message when nothing is thrown. reference_valid
// decodes byte by byte and supplies the expected answer for the exhaustive and the short-text
// tests, while the last test uses a fixed table of known sequences.
std::pair<zdr_error_t, std::string> alias_failure(const char* text, const char* name = "alias")
{
    try {
        (void)zdr::client::validated_named_id(text, name);
    } catch (const zdr::api_exception& e) {
        return {e.code(), e.what()};
    }
    return {zdr_e_ok, {}};
}

TEST(check_alias, lengths_reserved_names_and_encoding)
{
    // 1024 is the longest accepted length and one more is refused. The limit counts bytes: the 400
    // three-byte characters below would pass if characters were counted.
    const std::string max(1024, 'a');
    EXPECT_EQ(alias_failure(max.c_str()).first, zdr_e_ok);
    EXPECT_EQ(alias_failure((max + "a").c_str()),
              std::make_pair(zdr_e_alias_too_long, std::string{"Got too big alias (max 1024 characters)"}));
    std::string wide;
    for (int i = 0; i < 400; ++i) wide += "\xe2\x82\xac"; // 400 characters, 1200 bytes
    EXPECT_EQ(alias_failure(wide.c_str()).first, zdr_e_alias_too_long);

    // The rule looks only at the start of the name, so two leading dots are refused while one
    // leading dot or two trailing ones are fine. The second argument is the word used for the name
    // in the message.
    EXPECT_EQ(alias_failure("..", "tag"),
              std::make_pair(zdr_e_reserved_alias, std::string{"Got tag with reserved alias name"}));
    EXPECT_EQ(alias_failure("..ts.t.bkt").first, zdr_e_reserved_alias);
    EXPECT_EQ(alias_failure(".a").first, zdr_e_ok);
    EXPECT_EQ(alias_failure("a..").first, zdr_e_ok);
    EXPECT_EQ(alias_failure(nullptr, "tag"), std::make_pair(zdr_e_invalid_argument, std::string{"Got NULL tag"}));
    EXPECT_EQ(alias_failure("", "tag"), std::make_pair(zdr_e_invalid_argument, std::string{"Got empty tag"}));
    // Invalid UTF-8 is refused as such, before the reserved-name rule.
    EXPECT_EQ(alias_failure("..\x80"),
              std::make_pair(zdr_e_invalid_argument, std::string{"Got invalid UTF-8 string (size 3)"}));
}

TEST(check_alias, named_id_hashes_the_name_and_its_zero_byte)
{
    const auto n = zdr::client::validated_named_id("coinbase/BTC-USD/trades", "alias");
    EXPECT_EQ(n.name, "coinbase/BTC-USD/trades");
    EXPECT_EQ(n.id, zdr::id_of_name("coinbase/BTC-USD/trades"));
}

// A reference decoder: the scalar value of a sequence of `n` bytes, if it is
// its shortest form, not a surrogate and at most U+10FFFF.
bool reference_valid(const std::uint8_t* b, std::size_t n)
{
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t lead = b[i];
        // The leading bits give the length: 110 means two bytes, 1110 three, 11110 four.
        // Continuation bytes and leads from 0xF8 up match none of these and get 0.
        std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        // The length check comes before the loop below, which could otherwise read past the end of
        // a truncated sequence.
        if (len == 0 || i + len > n) return false;
        std::uint32_t cp = len == 1 ? lead : len == 2 ? lead & 0x1f : len == 3 ? lead & 0x0f : lead & 0x07;
        for (std::size_t k = 1; k < len; ++k) {
            if ((b[i + k] & 0xc0) != 0x80) return false;
            // Each further byte adds six bits. For e2 82 ac the value goes 0x2, 0x82, 0x20ac, the
            // euro sign.
            cp = (cp << 6) | (b[i + k] & 0x3f);
        }
        // Smallest value that needs each length, indexed by that length. c0 af decodes to 0x2f,
        // below the 0x80 needed for two bytes, and is refused as overlong.
        const std::uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += len;
    }
    return true;
}

TEST(utf8, agrees_with_a_reference_decoder_on_every_sequence_up_to_three_bytes)
{
    std::uint8_t b[3];
    for (std::uint32_t v = 0; v < (1u << 24); ++v) {
        b[0] = static_cast<std::uint8_t>(v >> 16);
        b[1] = static_cast<std::uint8_t>(v >> 8);
        b[2] = static_cast<std::uint8_t>(v);
        for (std::size_t n = 1; n <= 3; ++n) {
            // One-byte texts are tested only when the low 16 bits of v are zero, and two-byte
            // texts when the low 8 are. Without this each would be repeated for every value of the
            // unused bytes.
            if (n < 3 && (v & ((1u << (8 * (3 - n))) - 1)) != 0) continue; // shorter prefixes once
            const bool expected = reference_valid(b, n);
            // A plain comparison with FAIL stops at the first mismatch, where an expectation per
            // sequence could print millions of lines.
            if (zdr::util::is_valid_utf8(reinterpret_cast<const char*>(b), n) != expected)
                FAIL() << "bytes " << std::hex << v << " length " << n;
        }
    }
}

// The short-text path reads its bytes as overlapping words: one byte above
// 0x7F anywhere in an otherwise ASCII text must still reach the full check.
TEST(utf8, every_place_of_a_non_ascii_byte_in_short_texts)
{
    for (std::size_t n = 1; n <= 70; ++n) {
        for (std::size_t at = 0; at < n; ++at) {
            // A continuation byte without a lead, a lead without its continuation, and a byte that
            // never occurs in UTF-8: each makes the text invalid wherever it stands.
            for (const std::uint8_t high : {std::uint8_t{0x80}, std::uint8_t{0xc3}, std::uint8_t{0xff}}) {
                std::uint8_t b[70];
                for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>('a' + i % 26);
                b[at] = high;
                EXPECT_EQ(zdr::util::is_valid_utf8(reinterpret_cast<const char*>(b), n), reference_valid(b, n))
                    << "length " << n << ", byte " << int(high) << " at " << at;
                // Needs room for one more byte. The pair is valid, so a validator that refused any
                // non-ASCII byte would fail here.
                if (at + 1 < n && high == 0xc3) {
                    b[at + 1] = 0xa9; // completes U+00E9
                    EXPECT_EQ(zdr::util::is_valid_utf8(reinterpret_cast<const char*>(b), n), reference_valid(b, n))
                        << "length " << n << ", two-byte form at " << at;
                }
            }
        }
    }
}

TEST(utf8, four_byte_forms_and_ascii_runs)
{
    struct probe {
        const char* bytes;
        bool valid;
    };
    const probe probes[] = {
        {"\xf0\x90\x80\x80", true},  // U+10000
        {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
        {"\xf4\x90\x80\x80", false}, // U+110000
        {"\xf0\x8f\xbf\xbf", false}, // overlong U+FFFF
        {"\xf5\x80\x80\x80", false},
        {"\xf0\x90\x80", false}, // truncated
        {"\xed\xa0\x80", false}, // U+D800
        {"\xc0\xaf", false},     // overlong '/'
        {"abcdefgh\xe2\x82\xac", true},
        {"abcdefgh\xe2\x82", false},
        {"abcdefghijklmnop\xff", false},
    };
    // The length is found by searching for the terminating zero, so no probe may contain a zero
    // byte; that case needs the explicit length used below.
    for (const auto& p : probes)
        EXPECT_EQ(zdr::util::is_valid_utf8(p.bytes, std::char_traits<char>::length(p.bytes)), p.valid) << p.bytes;
    // A zero byte is a character like any other.
    EXPECT_TRUE(zdr::util::is_valid_utf8(std::string_view{"a\0b", 3}));
}

} // namespace
