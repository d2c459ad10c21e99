// Key texts: parsing, formatting and the refusals.
#include <string>

#include <gtest/gtest.h>
#include <sodium.h>

#include "zdr/protocol/key_text.hpp"

namespace zdr::crypto {
namespace {

// X25519 test vector (RFC 7748, section 6.1): Alice's secret and public keys.
constexpr const char* alice_secret = "SddvzPgJIjM46SbFiEvBtNt5TG4bfxVmlvQx6cU19FDy=";
// Both texts are one letter, S or P, and 44 base64 characters for 32 bytes. The pair belongs
// together: this text must come out when the secret one is parsed.
constexpr const char* alice_public = "PhSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";

TEST(KeyText, ParsesKnownKeys)
{
    key_pair pair;
    ASSERT_FALSE(parse_secret_key(pair, alice_secret));
    EXPECT_TRUE(pair.secret_present);
    EXPECT_TRUE(pair.public_present);
    // Only the secret text was given, so parsing has to compute the public half as well.
    EXPECT_EQ(format_public_key(pair), alice_public) << "public key derived from the secret";
    EXPECT_EQ(format_secret_key(pair), alice_secret);

    public_key pub;
    ASSERT_FALSE(parse_public_key(pub, alice_public));
    EXPECT_TRUE(pub.present);
    EXPECT_EQ(pub.bytes, pair.public_bytes);
}

TEST(KeyText, WhiteSpaceIsIgnored)
{
    std::string spaced;
    const std::string text = alice_secret;
    for (std::size_t i = 0; i < text.size(); ++i) {
        spaced.push_back(text[i]);
        // A line break after every tenth character puts four of them inside the 45-character text,
        // in the middle of base64 groups.
        if (i % 10 == 9) spaced.push_back('\n');
    }
    key_pair a;
    key_pair b;
    ASSERT_FALSE(parse_secret_key(a, spaced));
    ASSERT_FALSE(parse_secret_key(b, text + "\r\n"));
    EXPECT_EQ(a.public_bytes, b.public_bytes);
}

TEST(KeyText, RefusedTexts)
{
    const std::string b64 = std::string(alice_secret).substr(1);
    // 31 and 33 decoded bytes.
    const std::string short_key = "S" + std::string(40, 'A') + "AA==";
    // Both texts are well-formed base64 (AA== stands for a single byte), so the refusal rests on
    // the decoded length and not on the padding.
    const std::string long_key = "S" + std::string(44, 'A') + "AA==";
    // The public text has a valid length and alphabet; only its leading P makes it unfit as a
    // secret.
    const char* secrets[] = {"", "S", alice_public, short_key.c_str(), long_key.c_str()};
    for (const char* t : secrets) {
        key_pair pair;
        EXPECT_EQ(parse_secret_key(pair, t), error::invalid_key) << t;
        EXPECT_FALSE(pair.secret_present);
    }
    // A complete key followed by a stray character is refused, whereas white space in the same
    // place is accepted.
    const std::string bad_char = std::string(alice_secret) + "*";
    key_pair pair;
    EXPECT_EQ(parse_secret_key(pair, bad_char), error::invalid_key);

    public_key pub;
    EXPECT_EQ(parse_public_key(pub, alice_secret), error::invalid_key) << "a secret text given as public";
    EXPECT_EQ(parse_public_key(pub, ""), error::invalid_key);
    // 40 base64 characters decode to 30 bytes, two fewer than a key.
    EXPECT_EQ(parse_public_key(pub, "P" + b64.substr(0, 40)), error::invalid_key);
    EXPECT_FALSE(pub.present);

    // A failed parse leaves a previously parsed pair as it was.
    ASSERT_FALSE(parse_secret_key(pair, alice_secret));
    EXPECT_EQ(parse_secret_key(pair, "Sxx"), error::invalid_key);
    EXPECT_TRUE(pair.secret_present);
    EXPECT_EQ(format_secret_key(pair), alice_secret);
}

TEST(KeyText, GeneratedPairsRoundTrip)
{
    // Both generators report success as 0, unlike the parsers, whose result is an error code.
    for (int (*generate)(key_pair&) : {&generate_box_key_pair, &generate_kx_key_pair}) {
        key_pair pair;
        ASSERT_EQ(generate(pair), 0);
        const std::string secret = format_secret_key(pair);
        EXPECT_EQ(secret.size(), key_text_size);
        // 32 bytes are ten groups of three and two bytes over, so the last base64 group ends in
        // one padding character.
        EXPECT_EQ(secret.back(), '=');
        EXPECT_EQ(secret.front(), 'S');
        key_pair back;
        ASSERT_FALSE(parse_secret_key(back, secret));
        // The secret text alone must restore the public key, so a generator has to return the
        // public key that belongs to its secret.
        EXPECT_EQ(back.public_bytes, pair.public_bytes);
        EXPECT_EQ(format_public_key(back).front(), 'P');
    }
}

} // namespace
} // namespace zdr::crypto
