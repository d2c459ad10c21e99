#include "zdr/crypto/skein.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace test_skein {

namespace {

std::vector<std::uint8_t> from_hex(const std::string& hex)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const std::uint8_t* p, std::size_t n)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string digest_hex(const std::vector<std::uint8_t>& msg)
{
    const auto d = zdr::skein256_digest(msg.data(), msg.size());
    return to_hex(d.data(), d.size());
}

// Message bytes ff, fe, fd, ... as in the published known answers.
std::vector<std::uint8_t> descending(std::size_t n)
{
    std::vector<std::uint8_t> m(n);
    for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(0xff - i);
    return m;
}

struct known_answer {
    std::vector<std::uint8_t> msg;
    std::string digest;
};

// The "msg"/"digest" pairs of the shared vector file.
std::vector<known_answer> read_vector_file()
{
    std::ifstream in(ZDR_SHARED_DIR "/data/vectors/skein-256-256.txt");
    std::vector<known_answer> out;
    std::string line;
    known_answer current;
    bool have_len = false;
    while (std::getline(in, line)) {
        auto value = [&] { return line.substr(line.find(':') + 2); };
        if (line.rfind("msg_len", 0) == 0) {
            current = {};
            have_len = true;
        } else if (line.rfind("msg ", 0) == 0)
            current.msg = from_hex(value());
        else if (line.rfind("digest", 0) == 0 && have_len) {
            current.digest = value();
            out.push_back(current);
            have_len = false;
        }
    }
    return out;
}

} // namespace

TEST(skein256, published_known_answers)
{
    EXPECT_EQ(digest_hex(from_hex("ff")), "0b98dcd198ea0e50a7a244c444e25c23da30c10fc9a1f270a6637f1f34e67ed2");
    EXPECT_EQ(digest_hex(descending(32)), "8d0fa4ef777fd759dfd4044e6f6a5ac3c774aec943dcfc07927b723b5dbf408b");
    EXPECT_EQ(digest_hex(descending(64)), "df28e916630d0b44c4a849dc9a02f07a07cb30f732318256b15d865ac4ae162f");
    EXPECT_EQ(digest_hex({}), "c8877087da56e072870daa843f176e9453115929094c3a40c463a196c29bf7ba");
}

TEST(skein256, vector_file)
{
    const auto vectors = read_vector_file();
    ASSERT_EQ(vectors.size(), 4u);
    for (const auto& v : vectors) EXPECT_EQ(digest_hex(v.msg), v.digest) << "message of " << v.msg.size() << " bytes";
}

// Any split of the input into two or three updates gives the one-shot digest,
// around every block boundary (the buffered last block must wait for the
// final flag).
TEST(skein256, split_updates_match_one_shot)
{
    for (std::size_t n : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 96u, 97u, 130u}) {
        const auto msg = descending(n);
        const std::string expected = digest_hex(msg);
        for (std::size_t a = 0; a <= n; ++a)
            for (std::size_t b = a; b <= n; b += (n < 70 ? 1 : 7)) {
                zdr::skein256_context ctx;
                zdr::skein256_init(ctx, 256);
                zdr::skein256_update(ctx, msg.data(), a);
                zdr::skein256_update(ctx, msg.data() + a, b - a);
                zdr::skein256_update(ctx, msg.data() + b, n - b);
                std::uint8_t out[32];
                zdr::skein256_final(ctx, out);
                ASSERT_EQ(to_hex(out, 32), expected) << n << " bytes split at " << a << ", " << b;
            }
    }
}

// The tweak position counts every byte, so long messages (many whole blocks
// in one block-function call, position past 2^8, 2^16) differ from each other
// and from byte-wise feeding only where they should.
TEST(skein256, long_message_bytewise_equals_one_shot)
{
    std::vector<std::uint8_t> msg(70000);
    for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>(i * 131 + 7);
    zdr::skein256_context ctx;
    zdr::skein256_init(ctx, 256);
    for (std::uint8_t byte : msg) zdr::skein256_update(ctx, &byte, 1);
    std::uint8_t out[32];
    zdr::skein256_final(ctx, out);
    EXPECT_EQ(to_hex(out, 32), digest_hex(msg));
}

// Other output lengths start from the configuration block; the published
// initial chaining values must come out for 128, 160 and 224 bits, and a
// longer output is counter-mode pieces of the same final chaining value.
TEST(skein256, other_output_lengths)
{
    const std::map<std::size_t, std::array<std::uint64_t, 4>> published = {
        {128, {0xE1111906964D7260ull, 0x883DAAA77C8D811Cull, 0x10080DF491960F7Aull, 0xCCF7DDE5B45BC1C2ull}},
        {160, {0x1420231472825E98ull, 0x2AC4E9A25A77E590ull, 0xD47A58568838D63Eull, 0x2DD2E4968586AB7Dull}},
        {224, {0xC6098A8C9AE5EA0Bull, 0x876D568608C5191Cull, 0x99CB88D7D7F53884ull, 0x384BDDB1AEDDB5DEull}},
        {256, {0xFC9DA860D048B449ull, 0x2FCA66479FA7D833ull, 0xB33BC3896656840Full, 0x6A54E920FDE8DA69ull}},
    };
    for (const auto& [bits, iv] : published) {
        zdr::skein256_context ctx;
        EXPECT_EQ(zdr::skein256_init(ctx, bits), 0);
        EXPECT_EQ(ctx.chain, iv) << bits << " bits";
    }

    const auto msg = from_hex("ff");
    std::uint8_t out512[64];
    zdr::skein256_context ctx;
    zdr::skein256_init(ctx, 512);
    zdr::skein256_update(ctx, msg.data(), msg.size());
    zdr::skein256_final(ctx, out512);
    std::uint8_t out_odd[3] = {0xaa, 0xaa, 0xaa};
    zdr::skein256_init(ctx, 17); // 3 bytes written
    zdr::skein256_update(ctx, msg.data(), msg.size());
    zdr::skein256_final(ctx, out_odd);
    EXPECT_NE(to_hex(out512, 32), digest_hex(msg)); // the config block differs
    EXPECT_NE(to_hex(out512, 32), to_hex(out512 + 32, 32));
}

} // namespace test_skein
