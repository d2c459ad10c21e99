// Message sealing: box layout, nonce counting, refusals and the replay guard.
#include <array>
#include <cstdint>

#include <gtest/gtest.h>
#include <sodium.h>

#include "tests/serialization/wire_bytes.hpp"
#include "zdr/protocol/sealing.hpp"

namespace zdr::crypto {
namespace {

using test::bytes;

// The tests seal with one key state and open with its counterpart, whose receive key equals the
// sender's send key. Sealing advances the sender's nonce and puts it in front of the box; opening
// checks the box and compares that nonce with the last one accepted. State therefore carries over
// from call to call, and the order of seals and opens decides the results. This helper crosses two
// distinct keys between the states and leaves the nonces as they were.
void fill_keys(key_state& a, key_state& b)
{
    for (std::size_t i = 0; i < 32; ++i) {
        a.send_key[i] = b.receive_key[i] = static_cast<std::uint8_t>(3 * i + 1);
        a.receive_key[i] = b.send_key[i] = static_cast<std::uint8_t>(5 * i + 2);
    }
    a.secure = b.secure = true;
}

TEST(Sealing, BoxLayoutAndNonceCounting)
{
    key_state a;
    key_state b;
    fill_keys(a, b);
    const bytes plain{1, 2, 3, 4, 5};
    buffer box;
    ASSERT_FALSE(seal_message(box, a, plain));
    // A box is 64 bytes longer than its content, so 5 bytes give 69. Its first 32 bytes are the
    // nonce in the clear.
    ASSERT_EQ(box.size(), 69u);
    EXPECT_TRUE(std::equal(a.send_nonce.begin(), a.send_nonce.end(), box.data()));
    std::array<std::uint8_t, 32> one{};
    one[0] = 1;
    EXPECT_EQ(a.send_nonce, one) << "incremented before use";

    buffer second;
    ASSERT_FALSE(seal_message(second, a, plain));
    // The lowest byte of the counter comes first, so the second box starts with 2.
    EXPECT_EQ(second.data()[0], 2);
    // The comparison skips the 32 nonce bytes, which differ anyway, and looks at the rest of two
    // boxes of equal content.
    EXPECT_FALSE(std::equal(box.begin() + 32, box.end(), second.begin() + 32)) << "new nonce, new ciphertext";

    // With each byte at 0xFF the increment carries through all 32 bytes. Sealing still succeeds,
    // and the box is written under the zero nonce.
    a.send_nonce.fill(0xFF);
    ASSERT_FALSE(seal_message(box, a, plain));
    EXPECT_EQ(a.send_nonce, (std::array<std::uint8_t, 32>{})) << "the counter wraps to zero";
}

TEST(Sealing, SealedByOneSideOpensOnTheOther)
{
    // Keys from a real key exchange, as the handshake derives them.
    unsigned char client_pk[crypto_kx_PUBLICKEYBYTES], client_sk[crypto_kx_SECRETKEYBYTES];
    unsigned char server_pk[crypto_kx_PUBLICKEYBYTES], server_sk[crypto_kx_SECRETKEYBYTES];
    // sodium_init returns 0 the first time and 1 if the library is already set up, so both count
    // as success. It has to run before the keys are drawn.
    ASSERT_EQ(sodium_init() >= 0, true);
    crypto_kx_keypair(client_pk, client_sk);
    crypto_kx_keypair(server_pk, server_sk);
    key_state client;
    key_state server;
    // The receive key is the first output and the send key the second. Swapping them on one side
    // would leave the two ends with keys that do not match.
    ASSERT_EQ(crypto_kx_client_session_keys(client.receive_key.data(), client.send_key.data(), client_pk, client_sk,
                                            server_pk),
              0);
    ASSERT_EQ(crypto_kx_server_session_keys(server.receive_key.data(), server.send_key.data(), server_pk, server_sk,
                                            client_pk),
              0);
    // Neither side is told where the other's nonce starts; the first box has to open all the same.
    randombytes_buf(client.send_nonce.data(), 32);
    randombytes_buf(server.send_nonce.data(), 32);

    const bytes plain(1000, 0x42);
    buffer box;
    buffer opened;
    ASSERT_FALSE(seal_message(box, client, plain));
    ASSERT_FALSE(open_message(opened, server, box.span()));
    EXPECT_EQ(bytes(opened.begin(), opened.end()), plain);
    ASSERT_FALSE(seal_message(box, server, plain));
    ASSERT_FALSE(open_message(opened, client, box.span()));
    EXPECT_EQ(bytes(opened.begin(), opened.end()), plain);
}

TEST(Sealing, EveryChangedByteIsRefused)
{
    key_state a;
    key_state b;
    fill_keys(a, b);
    const bytes plain{0x01, 0x04, 0x03, 0x03, 0xAA, 0xBB, 0xCC};
    buffer box;
    ASSERT_FALSE(seal_message(box, a, plain));
    // The nonce bytes are covered too. Flipping the low bit of byte 1 turns nonce 1 into 257,
    // which is newer than anything accepted, so the replay check alone would let it pass. If that
    // refusal stored 257, the genuine box with nonce 1 could no longer be opened below.
    for (std::size_t i = 0; i < box.size(); ++i) {
        bytes changed(box.begin(), box.end());
        changed[i] ^= 0x01;
        buffer out;
        EXPECT_EQ(open_message(out, b, changed), error::authentication_failed) << "byte " << i;
    }
    buffer out;
    ASSERT_FALSE(open_message(out, b, box.span())) << "refusals do not move the replay record";
    EXPECT_EQ(bytes(out.begin(), out.end()), plain);
}

TEST(Sealing, SizeLimits)
{
    key_state a;
    key_state b;
    fill_keys(a, b);
    const auto nonce = a.send_nonce;
    buffer box;
    EXPECT_EQ(seal_message(box, a, {}), boost::system::errc::invalid_argument);
    // Empty content is refused before the counter moves, so no nonce is lost.
    EXPECT_EQ(a.send_nonce, nonce);

    // 64 bytes is the bare overhead of a box with no content. Since empty messages are not sealed,
    // the smallest real box has 65 bytes.
    for (std::size_t s : {0u, 1u, 63u, 64u}) {
        const bytes tiny(s, 0);
        buffer out;
        EXPECT_EQ(open_message(out, b, tiny), error::authentication_failed) << s;
    }
}

TEST(Sealing, ReplayedAndReorderedBoxesAreRefused)
{
    key_state a;
    key_state b;
    fill_keys(a, b);
    const bytes plain{1, 4, 1, 1, 0};
    buffer first;
    buffer second;
    ASSERT_FALSE(seal_message(first, a, plain));
    ASSERT_FALSE(seal_message(second, a, plain));
    buffer out;
    // The second box carries nonce 2 and is opened first, which moves the record to 2. After that,
    // nonces 2 and 1 are both refused and 3 is accepted, so gaps are allowed but a late box is
    // lost.
    ASSERT_FALSE(open_message(out, b, second.span()));
    EXPECT_EQ(open_message(out, b, second.span()), error::authentication_failed) << "replayed";
    EXPECT_EQ(open_message(out, b, first.span()), error::authentication_failed) << "older nonce";
    buffer third;
    ASSERT_FALSE(seal_message(third, a, plain));
    EXPECT_FALSE(open_message(out, b, third.span())) << "an honest sender is never refused";
}

TEST(Sealing, WipeClearsEverything)
{
    key_state a;
    key_state b;
    fill_keys(a, b);
    // The other state holds the same keys crosswise and is not touched by this call, so each end
    // must wipe its own.
    wipe_key_state(a);
    EXPECT_FALSE(a.secure);
    EXPECT_EQ(a.send_key, (std::array<std::uint8_t, 32>{}));
    EXPECT_EQ(a.receive_key, (std::array<std::uint8_t, 32>{}));
    EXPECT_FALSE(default_key_state().secure);
}

} // namespace
} // namespace zdr::crypto
