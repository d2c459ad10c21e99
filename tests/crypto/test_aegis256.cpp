/*
 * Checks the AEGIS-256 backends against known vectors, against each other and against altered
 * input. The parameterised fixture runs its tests once per backend and skips those the processor
 * cannot run; seal and open wrap the combined form, in which the tag follows the cipher text.
 * Further tests compare the backends on many lengths and try the public functions, which take no
 * backend argument. The detached, combined, parts and stream forms must all give the same bytes
 * for the same key, nonce, associated data and message. Generated inputs are seeded, so a failure
 * repeats.
 */
#include "zdr/crypto/aegis256.hpp"
#include "zdr/crypto/aegis256_backend.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace test_aegis256 {

namespace {

using bytes = std::vector<std::uint8_t>;
namespace detail = zdr::crypto::detail;
constexpr std::size_t tag_size = zdr::crypto::aegis256_tag_bytes;

// Turns pairs of hex digits into bytes, so "754f" gives 0x75 and 0x4f. A lone last character is
// dropped, and a pair such as "zz" makes std::stoul throw.
bytes from_hex(const std::string& hex)
{
    bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

struct test_vector {
    std::string title;
    // Looked up with at(), so a field missing from the file throws and fails the test. Vectors
    // that must fail are not asked for msg.
    std::map<std::string, bytes> fields; // key, nonce, ad, msg, ct, tag256
    bool must_fail = false;
};

// The "### AEGIS-256 Test Vector N" sections of the shared vector file.
std::vector<test_vector> read_vectors()
{
    // If the file cannot be opened, the loop below never runs and the result is empty; the count
    // check in published_vectors catches that.
    std::ifstream in(ZDR_SHARED_DIR "/data/vectors/aegis-256.txt");
    std::vector<test_vector> out;
    std::string line;
    // True while the lines belong to an AEGIS-256 vector; any other ### heading turns it off, so
    // fields of other sections are skipped.
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("###", 0) == 0) {
            inside = line.find("AEGIS-256 Test Vector") != std::string::npos;
            if (inside) out.push_back({line, {}, line.find("MUST return") != std::string::npos});
            continue;
        }
        const auto colon = line.find(':');
        // Also drops blank lines and prose without a colon. out is non-empty whenever inside is
        // true, which out.back() relies on.
        if (!inside || colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Cuts the padding before the colon. For a name of blanks only, npos + 1 wraps to 0 and
        // the whole name goes.
        name.erase(name.find_last_not_of(' ') + 1);
        std::string value = colon + 1 < line.size() ? line.substr(colon + 1) : "";
        // Skips the blanks after the colon; a value of blanks only is erased entirely and so
        // becomes an empty field, as an empty message needs.
        value.erase(0, value.find_first_not_of(' ') == std::string::npos ? value.size() : value.find_first_not_of(' '));
        out.back().fields[name] = from_hex(value);
    }
    return out;
}

struct backend_case {
    const char* name;
    const detail::aegis256_backend* backend;
};

std::vector<backend_case> backends()
{
    // The portable code comes by reference and so always exists; the other two are pointers that
    // may be null. They are listed anyway, so their tests appear as skipped instead of vanishing.
    std::vector<backend_case> out{{"portable", &detail::aegis256_portable_backend()}};
    out.push_back({"aesni", detail::aegis256_aesni_backend()});
    out.push_back({"avx512", detail::aegis256_avx512_backend()});
    return out;
}

// Shared helpers for the tests run per backend. GTEST_SKIP in SetUp keeps the test body from
// running, which is why backend() can dereference the pointer without a check.
class aegis256 : public ::testing::TestWithParam<backend_case> {
protected:
    void SetUp() override
    {
        if (GetParam().backend == nullptr)
            GTEST_SKIP() << "this processor cannot run the " << GetParam().name << " code";
    }
    const detail::aegis256_backend& backend() const { return *GetParam().backend; }

    // Returns cipher text followed by tag, hence the extra bytes in the box; nonce and key must
    // each point to 32 bytes.
    bytes seal(const bytes& m, const bytes& ad, const std::uint8_t* nonce, const std::uint8_t* key) const
    {
        bytes box(m.size() + tag_size);
        std::size_t n = 0;
        EXPECT_EQ(
            detail::aegis256_encrypt(backend(), box.data(), &n, m.data(), m.size(), ad.data(), ad.size(), nonce, key),
            0);
        EXPECT_EQ(n, box.size());
        return box;
    }

    // Opens a box; on failure checks that the whole output was zeroed.
    bool open(const bytes& box, const bytes& ad, const std::uint8_t* nonce, const std::uint8_t* key,
              bytes* plain = nullptr) const
    {
        // Filled with 0xaa so that the zeroing on refusal can be seen. A box shorter than a tag
        // gets an empty output, since the subtraction would wrap around.
        bytes out(box.size() >= tag_size ? box.size() - tag_size : 0, 0xaa);
        std::size_t n = 12345;
        const int r = detail::aegis256_decrypt(backend(), out.data(), &n, box.data(), box.size(), ad.data(), ad.size(),
                                               nonce, key);
        if (r != 0) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(n, 0u);
            EXPECT_EQ(out, bytes(out.size(), 0)) << "plain text left behind after a refusal";
            return false;
        }
        EXPECT_EQ(n, out.size());
        if (plain) *plain = out;
        return true;
    }
};

// Bytes fixed by length and seed: std::mt19937 gives the same sequence on every platform, so
// failures can be repeated. A longer pattern with the same seed begins with the shorter one.
bytes pattern(std::size_t n, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

// Ways to cut a message into parts: one byte each, sizes that straddle the
// 16-byte blocks, empty parts between the pieces, and random sizes.
std::vector<std::vector<detail::message_part>> cuttings(const bytes& m, std::uint32_t seed)
{
    std::vector<std::vector<detail::message_part>> out;
    // next_size gets the number of parts made so far and proposes the next size; min cuts the last
    // one to what is left. A size of 0 adds an empty part without moving on, so a size function
    // must not return 0 for ever.
    auto cut = [&](auto next_size) {
        auto& parts = out.emplace_back();
        for (std::size_t at = 0; at < m.size();) {
            const std::size_t n = std::min(next_size(parts.size()), m.size() - at);
            parts.emplace_back(m.data() + at, n);
            at += n;
        }
    };
    cut([](std::size_t) -> std::size_t { return 1; });
    // Cuts fall at 15, 32, 47 and 64, so a block boundary is missed and then met in turn.
    cut([](std::size_t i) -> std::size_t { return i % 2 == 0 ? 15 : 17; });
    cut([](std::size_t i) -> std::size_t { return i % 2 == 0 ? 0 : 33; });
    std::mt19937 gen(seed);
    // Captured by reference, so the generator moves on between parts; sizes run from 0 to 69.
    cut([&gen](std::size_t) -> std::size_t { return gen() % 70; });
    // Last comes the uncut message with an empty part after it. For an empty message the cuts
    // above give lists with no part at all, and this one gives a single empty part, so both forms
    // of nothing are tried.
    out.push_back({});
    if (!m.empty()) out.back().emplace_back(m.data(), m.size());
    out.back().emplace_back();
    return out;
}

TEST_P(aegis256, published_vectors)
{
    const auto vectors = read_vectors();
    // A count check, since a loop over vectors that were not found would pass without testing
    // anything.
    ASSERT_EQ(vectors.size(), 9u);
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.title);
        const auto& f = v.fields;
        const bytes& key = f.at("key");
        const bytes& nonce = f.at("nonce");
        const bytes& ad = f.at("ad");
        const bytes& ct = f.at("ct");
        const bytes& tag = f.at("tag256");
        ASSERT_EQ(key.size(), 32u);
        ASSERT_EQ(nonce.size(), 32u);
        ASSERT_EQ(tag.size(), 32u);

        // The filler differs from zero, so the wiped output of a refused vector can be told from
        // one never written.
        bytes m(ct.size(), 0x55);
        const int r = detail::aegis256_decrypt_detached(backend(), m.data(), ct.data(), ct.size(), tag.data(),
                                                        ad.data(), ad.size(), nonce.data(), key.data());
        // Must be refused in both the detached and the combined form, with the output wiped; there
        // is no message to compare, so the encryption part is left out.
        if (v.must_fail) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(m, bytes(m.size(), 0));
            bytes box = ct;
            box.insert(box.end(), tag.begin(), tag.end());
            EXPECT_FALSE(open(box, ad, nonce.data(), key.data()));
            continue;
        }
        const bytes& msg = f.at("msg");
        EXPECT_EQ(r, 0);
        EXPECT_EQ(m, msg);

        bytes c(msg.size()), t(32);
        EXPECT_EQ(detail::aegis256_encrypt_detached(backend(), c.data(), t.data(), msg.data(), msg.size(), ad.data(),
                                                    ad.size(), nonce.data(), key.data()),
                  0);
        EXPECT_EQ(c, ct);
        EXPECT_EQ(t, tag);

        bytes expected_box = ct;
        expected_box.insert(expected_box.end(), tag.begin(), tag.end());
        EXPECT_EQ(seal(msg, ad, nonce.data(), key.data()), expected_box);
        bytes plain;
        EXPECT_TRUE(open(expected_box, ad, nonce.data(), key.data(), &plain));
        EXPECT_EQ(plain, msg);
    }
}

TEST_P(aegis256, published_vectors_from_parts)
{
    for (const auto& v : read_vectors()) {
        if (v.must_fail) continue;
        SCOPED_TRACE(v.title);
        const auto& f = v.fields;
        const bytes& msg = f.at("msg");
        const bytes& ad = f.at("ad");
        for (const auto& parts : cuttings(msg, 7)) {
            bytes c(msg.size(), 0x55), t(32);
            ASSERT_EQ(detail::aegis256_encrypt_parts_detached(backend(), c.data(), t.data(), parts, ad.data(),
                                                              ad.size(), f.at("nonce").data(), f.at("key").data()),
                      0);
            EXPECT_EQ(c, f.at("ct")) << parts.size() << " parts";
            EXPECT_EQ(t, f.at("tag256")) << parts.size() << " parts";
        }
    }
}

// A stream over the published vectors, the message cut every way the parts
// test cuts it: encryption gives the published cipher text and tag, and
// decryption of the cipher text, cut the same way, gives the message back
// and accepts exactly the published tag (in place too).
TEST_P(aegis256, published_vectors_through_a_stream)
{
    for (const auto& v : read_vectors()) {
        SCOPED_TRACE(v.title);
        const auto& f = v.fields;
        const bytes& ad = f.at("ad");
        const bytes& ct = f.at("ct");
        const bytes& tag = f.at("tag256");
        const std::uint8_t* nonce = f.at("nonce").data();
        const std::uint8_t* key = f.at("key").data();
        // Cipher text and message have equal length, so the sizes taken from one cut serve for
        // decryption and for the encryption further down.
        for (const auto& cut : cuttings(ct, 9)) {
            std::vector<std::size_t> sizes;
            for (const auto& part : cut) sizes.push_back(part.size());
            // Decryption, into a separate buffer and in place.
            for (const bool in_place : {false, true}) {
                bytes m = in_place ? ct : bytes(ct.size(), 0x55);
                zdr::crypto::aegis256_stream opener{backend(), nonce, key, ad.data(), ad.size()};
                std::size_t at = 0;
                for (const std::size_t n : sizes) {
                    opener.decrypt(m.data() + at, (in_place ? m.data() : ct.data()) + at, n);
                    at += n;
                }
                // The verdict comes only after the last piece, when the plain text is already in
                // m. Code using the stream must not act on that text before verify returns 0.
                EXPECT_EQ(opener.verify(tag.data()), v.must_fail ? -1 : 0) << sizes.size() << " pieces";
                if (!v.must_fail) {
                    EXPECT_EQ(m, f.at("msg")) << sizes.size() << " pieces";
                }
            }
            if (v.must_fail) {
                zdr::crypto::aegis256_stream opener{backend(), nonce, key, ad.data(), ad.size()};
                bytes m(ct.size());
                opener.decrypt(m.data(), ct.data(), ct.size());
                bytes other = tag;
                other[0] ^= 1;
                EXPECT_EQ(opener.verify(other.data()), -1);
                continue;
            }
            const bytes& msg = f.at("msg");
            zdr::crypto::aegis256_stream sealer{backend(), nonce, key, ad.data(), ad.size()};
            bytes c(msg.size(), 0x55), t(32);
            std::size_t at = 0;
            for (const std::size_t n : sizes) {
                sealer.encrypt(c.data() + at, msg.data() + at, n);
                at += n;
            }
            ASSERT_EQ(sealer.finish(t.data()), 0);
            EXPECT_EQ(c, ct) << sizes.size() << " pieces";
            EXPECT_EQ(t, tag) << sizes.size() << " pieces";
        }
    }
}

// Streams of long messages in pieces that straddle blocks and the four-block
// turns agree with the table-driven code's one-call form, and a changed
// cipher byte or tag byte anywhere is refused.
TEST_P(aegis256, long_streams_agree_with_the_table_driven_code)
{
    const detail::aegis256_backend& portable = detail::aegis256_portable_backend();
    const bytes key = pattern(32, 51), nonce = pattern(32, 52);
    // Covers an empty message, less than one 16-byte block, exactly four blocks, and long inputs
    // with and without a partial last block.
    for (const std::size_t n : {0u, 15u, 64u, 1000u, 70001u, 1u << 20}) {
        const bytes msg = pattern(n, static_cast<std::uint32_t>(n) + 500);
        bytes c(n), t(32);
        ASSERT_EQ(detail::aegis256_encrypt_detached(portable, c.data(), t.data(), msg.data(), n, nullptr, 0,
                                                    nonce.data(), key.data()),
                  0);
        std::mt19937 gen(static_cast<std::uint32_t>(n));
        std::vector<std::size_t> sizes;
        for (std::size_t at = 0; at < n;) {
            // About a third of the pieces are below 40 bytes and may be empty, the rest go up to
            // 99999; min keeps the last within the message. An empty piece is passed on to the
            // stream as a legal call.
            const std::size_t piece = std::min<std::size_t>(n - at, gen() % 3 == 0 ? gen() % 40 : gen() % 100000);
            sizes.push_back(piece);
            at += piece;
        }
        zdr::crypto::aegis256_stream sealer{backend(), nonce.data(), key.data()};
        bytes sc(n, 0x55), st(32);
        std::size_t at = 0;
        for (const std::size_t piece : sizes) {
            sealer.encrypt(sc.data() + at, msg.data() + at, piece);
            at += piece;
        }
        ASSERT_EQ(sealer.finish(st.data()), 0);
        ASSERT_EQ(sc, c) << n;
        ASSERT_EQ(st, t) << n;

        // Decrypts with the same cuts through a new stream and says whether the tag is accepted;
        // the message is compared only then, since a changed cipher byte gives a different text.
        auto opens = [&](const bytes& cipher, const bytes& tag) {
            zdr::crypto::aegis256_stream opener{backend(), nonce.data(), key.data()};
            bytes m(n);
            std::size_t from = 0;
            for (const std::size_t piece : sizes) {
                opener.decrypt(m.data() + from, cipher.data() + from, piece);
                from += piece;
            }
            const bool ok = opener.verify(tag.data()) == 0;
            if (ok) {
                EXPECT_EQ(m, msg) << n;
            }
            return ok;
        };
        EXPECT_TRUE(opens(c, t)) << n;
        bytes bad_tag = t;
        // Touches the highest bit of the last tag byte, a place a comparison that stops early
        // would miss.
        bad_tag[31] ^= 0x80;
        EXPECT_FALSE(opens(c, bad_tag)) << n;
        if (n != 0) {
            bytes bad = c;
            bad[n / 2] ^= 1;
            EXPECT_FALSE(opens(bad, t)) << n;
        }
    }
}

TEST_P(aegis256, first_published_vector_spelled_out)
{
    // Key 10 01 00..., nonce 10 00 02 00... and sixteen zero bytes as message, written out here so
    // that this check does not depend on the vector file. The expected box is 16 bytes of cipher
    // text and then the 32-byte tag.
    bytes key(32, 0), nonce(32, 0);
    key[0] = 0x10;
    key[1] = 0x01;
    nonce[0] = 0x10;
    nonce[2] = 0x02;
    const bytes box = seal(bytes(16, 0), {}, nonce.data(), key.data());
    EXPECT_EQ(box, from_hex("754fc3d8c973246dcc6d741412a4b236"
                            "1181a1d18091082bf0266f66297d167d2e68b845f61a3b0527d31fc7b7b89f13"));
}

// Every single-byte change of ciphertext, tag, nonce, key or associated data
// is refused, and nothing of the plain text is handed out.
TEST_P(aegis256, any_altered_byte_is_refused)
{
    // Neither the data nor the message length is a multiple of 16: 77 leaves 13 bytes after four
    // blocks and 19 leaves 3 after one, so partial blocks are altered too.
    const bytes key = pattern(32, 1), nonce = pattern(32, 2), ad = pattern(19, 3), msg = pattern(77, 4);
    const bytes box = seal(msg, ad, nonce.data(), key.data());
    // The unaltered box has to open first, or the refusals below would prove nothing.
    ASSERT_TRUE(open(box, ad, nonce.data(), key.data()));
    // 109 bytes, 77 of cipher text and 32 of tag, each changed in its lowest and then its highest
    // bit. open also checks that the output was zeroed.
    for (std::size_t i = 0; i < box.size(); ++i)
        for (std::uint8_t flip : {0x01, 0x80}) {
            bytes bad = box;
            bad[i] ^= flip;
            EXPECT_FALSE(open(bad, ad, nonce.data(), key.data())) << "box byte " << i;
        }
    for (std::size_t i = 0; i < 32; ++i) {
        bytes bad_nonce = nonce, bad_key = key;
        bad_nonce[i] ^= 1;
        bad_key[i] ^= 1;
        EXPECT_FALSE(open(box, ad, bad_nonce.data(), key.data())) << "nonce byte " << i;
        EXPECT_FALSE(open(box, ad, nonce.data(), bad_key.data())) << "key byte " << i;
    }
    for (std::size_t i = 0; i < ad.size(); ++i) {
        bytes bad_ad = ad;
        bad_ad[i] ^= 1;
        EXPECT_FALSE(open(box, bad_ad, nonce.data(), key.data())) << "ad byte " << i;
    }
    // Lengths are authenticated too: a shorter or longer box, or associated
    // data moved into the message, fails.
    EXPECT_FALSE(open(bytes(box.begin(), box.end() - 1), ad, nonce.data(), key.data()));
    // With one byte more, the last 32 bytes taken as the tag are shifted by one, and the first tag
    // byte counts as cipher text.
    bytes longer = box;
    longer.push_back(0);
    EXPECT_FALSE(open(longer, ad, nonce.data(), key.data()));
    EXPECT_FALSE(open(box, {}, nonce.data(), key.data()));
    EXPECT_FALSE(open(box, bytes(ad.begin(), ad.end() - 1), nonce.data(), key.data()));
}

TEST_P(aegis256, boxes_shorter_than_a_tag_are_refused)
{
    const bytes key(32, 7), nonce(32, 9);
    for (std::size_t n : {0u, 1u, 31u}) {
        bytes box(n, 0);
        std::size_t mlen = 99;
        std::uint8_t out[1] = {0xaa};
        EXPECT_EQ(detail::aegis256_decrypt(backend(), out, &mlen, box.data(), n, nullptr, 0, nonce.data(), key.data()),
                  -1);
        EXPECT_EQ(mlen, 0u);
    }
    // A 32-byte box is a valid empty message only with the right tag.
    const bytes empty_box = seal({}, {}, nonce.data(), key.data());
    EXPECT_EQ(empty_box.size(), 32u);
    EXPECT_TRUE(open(empty_box, {}, nonce.data(), key.data()));
    EXPECT_FALSE(open(bytes(32, 0), {}, nonce.data(), key.data()));
}

TEST_P(aegis256, too_long_inputs_are_refused_before_any_access)
{
    const bytes key(32, 7), nonce(32, 9);
    // One byte above the limit. The message and cipher text pointers are null, so a backend that
    // read, wrote or even wiped through them before checking the length would crash.
    const std::size_t too_long = static_cast<std::size_t>(zdr::crypto::aegis256_message_bytes_max) + 1;
    std::uint8_t tag[32];
    std::size_t n = 5;
    EXPECT_EQ(detail::aegis256_encrypt_detached(backend(), nullptr, tag, nullptr, too_long, nullptr, 0, nonce.data(),
                                                key.data()),
              -1);
    EXPECT_EQ(detail::aegis256_encrypt(backend(), nullptr, &n, nullptr, 0, nullptr, too_long, nonce.data(), key.data()),
              -1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(detail::aegis256_decrypt_detached(backend(), nullptr, nullptr, too_long, tag, nullptr, 0, nonce.data(),
                                                key.data()),
              -1);
}

TEST_P(aegis256, in_place)
{
    const bytes key = pattern(32, 11), nonce = pattern(32, 12);
    for (std::size_t n : {0u, 5u, 16u, 64u, 100u, 1000u}) {
        const bytes msg = pattern(n, static_cast<std::uint32_t>(n));
        const bytes expected = seal(msg, {}, nonce.data(), key.data());
        bytes buf = msg;
        // The tag needs 32 bytes behind the message; resize keeps the message at the front, where
        // encryption overwrites it.
        buf.resize(n + tag_size);
        std::size_t len = 0;
        ASSERT_EQ(
            detail::aegis256_encrypt(backend(), buf.data(), &len, buf.data(), n, nullptr, 0, nonce.data(), key.data()),
            0);
        EXPECT_EQ(buf, expected) << n;
        ASSERT_EQ(detail::aegis256_decrypt(backend(), buf.data(), &len, buf.data(), buf.size(), nullptr, 0,
                                           nonce.data(), key.data()),
                  0);
        EXPECT_EQ(len, n);
        EXPECT_EQ(bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n)), msg);
    }
}

// The third argument names each instance after its backend. GoogleTest wants such names unique and
// made of letters, digits and underscores, which binds the name strings in backends().
INSTANTIATE_TEST_SUITE_P(backends, aegis256, ::testing::ValuesIn(backends()),
                         [](const auto& info) { return std::string(info.param.name); });

// The hardware path and the table-driven path are independent computations
// of the AES round: on every length around the block and unroll boundaries,
// with and without associated data, they must agree bit for bit.
TEST(aegis256_backends, agree_on_every_length)
{
    if (detail::aegis256_aesni_backend() == nullptr) GTEST_SKIP() << "this processor has no AES-NI";
    const detail::aegis256_backend& portable = detail::aegis256_portable_backend();
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (std::size_t n : {255u, 256u, 257u, 4095u, 65536u, 1000003u}) lengths.push_back(n);
    const bytes key = pattern(32, 21), nonce = pattern(32, 22);
    for (const detail::aegis256_backend* aesni :
         {detail::aegis256_aesni_backend(), detail::aegis256_avx512_backend()}) {
        // A processor may lack AVX-512 although it has AES-NI, so null is skipped here and not
        // taken as a failure.
        if (aesni == nullptr) continue;
        for (std::size_t n : lengths) {
            const bytes msg = pattern(n, static_cast<std::uint32_t>(n) + 100);
            const bytes ad = pattern(n % 41, static_cast<std::uint32_t>(n) + 200);
            bytes c1(n), c2(n), t1(32), t2(32);
            ASSERT_EQ(detail::aegis256_encrypt_detached(portable, c1.data(), t1.data(), msg.data(), n, ad.data(),
                                                        ad.size(), nonce.data(), key.data()),
                      0);
            ASSERT_EQ(detail::aegis256_encrypt_detached(*aesni, c2.data(), t2.data(), msg.data(), n, ad.data(),
                                                        ad.size(), nonce.data(), key.data()),
                      0);
            ASSERT_EQ(c1, c2) << n;
            ASSERT_EQ(t1, t2) << n;
            bytes back(n);
            // Decryption is crossed as well: the hardware code opens the portable output and the
            // portable code the hardware output.
            ASSERT_EQ(detail::aegis256_decrypt_detached(*aesni, back.data(), c1.data(), n, t1.data(), ad.data(),
                                                        ad.size(), nonce.data(), key.data()),
                      0);
            ASSERT_EQ(back, msg);
            ASSERT_EQ(detail::aegis256_decrypt_detached(portable, back.data(), c2.data(), n, t2.data(), ad.data(),
                                                        ad.size(), nonce.data(), key.data()),
                      0);
            ASSERT_EQ(back, msg);
        }
    }
}

// The parts form of every backend gives the bytes of the table-driven code
// on the joined message, whatever the cutting, around the block and unroll
// boundaries and on a long message.
TEST(aegis256_backends, parts_encrypt_as_the_joined_message)
{
    const detail::aegis256_backend& portable = detail::aegis256_portable_backend();
    const bytes key = pattern(32, 41), nonce = pattern(32, 42);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 150; ++n) lengths.push_back(n);
    for (std::size_t n : {255u, 256u, 257u, 70001u}) lengths.push_back(n);
    for (const detail::aegis256_backend* b :
         {&portable, detail::aegis256_aesni_backend(), detail::aegis256_avx512_backend()}) {
        if (b == nullptr) continue;
        SCOPED_TRACE(b == &portable ? "portable" : b == detail::aegis256_aesni_backend() ? "aesni" : "avx512");
        for (std::size_t n : lengths) {
            const bytes msg = pattern(n, static_cast<std::uint32_t>(n) + 300);
            const bytes ad = pattern(n % 23, static_cast<std::uint32_t>(n) + 400);
            bytes c(n), t(32);
            // The reference is made once per length by the portable one-call form; each cutting is
            // then compared with it.
            ASSERT_EQ(detail::aegis256_encrypt_detached(portable, c.data(), t.data(), msg.data(), n, ad.data(),
                                                        ad.size(), nonce.data(), key.data()),
                      0);
            for (const auto& parts : cuttings(msg, static_cast<std::uint32_t>(n))) {
                bytes pc(n, 0x55), pt(32);
                ASSERT_EQ(detail::aegis256_encrypt_parts_detached(*b, pc.data(), pt.data(), parts, ad.data(), ad.size(),
                                                                  nonce.data(), key.data()),
                          0);
                ASSERT_EQ(pc, c) << n << " bytes in " << parts.size() << " parts";
                ASSERT_EQ(pt, t) << n << " bytes in " << parts.size() << " parts";
            }
        }
    }
}

TEST(aegis256_public, uses_the_fastest_backend_and_round_trips)
{
    const char* name = zdr::crypto::aegis256_implementation();
    // The expected name depends on AES-NI alone; whether the AVX-512 backend exists does not enter
    // into it.
    EXPECT_STREQ(name, detail::aegis256_aesni_backend() ? "aes-ni" : "portable");

    const bytes key = pattern(32, 31), nonce = pattern(32, 32), msg = pattern(1000, 33);
    bytes box(msg.size() + tag_size), plain(msg.size());
    std::size_t n = 0;
    ASSERT_EQ(
        zdr::crypto::aegis256_encrypt(box.data(), &n, msg.data(), msg.size(), nullptr, 0, nonce.data(), key.data()), 0);
    ASSERT_EQ(
        zdr::crypto::aegis256_decrypt(plain.data(), &n, box.data(), box.size(), nullptr, 0, nonce.data(), key.data()),
        0);
    EXPECT_EQ(plain, msg);
    bytes c(msg.size()), tag(32);
    ASSERT_EQ(zdr::crypto::aegis256_encrypt_detached(c.data(), tag.data(), msg.data(), msg.size(), nullptr, 0,
                                                     nonce.data(), key.data()),
              0);
    // The combined output is the detached cipher text followed by the detached tag, here 1000 and
    // 32 bytes.
    EXPECT_EQ(c, bytes(box.begin(), box.begin() + 1000));
    EXPECT_EQ(tag, bytes(box.begin() + 1000, box.end()));
    tag[31] ^= 1;
    EXPECT_EQ(zdr::crypto::aegis256_decrypt_detached(plain.data(), c.data(), c.size(), tag.data(), nullptr, 0,
                                                     nonce.data(), key.data()),
              -1);
    // plain still held the message from the earlier round trip, so zeros here prove that the
    // refusal wiped it.
    EXPECT_EQ(plain, bytes(plain.size(), 0));
}

TEST(aegis256_public, tag_compare_sees_every_byte)
{
    const bytes a = pattern(32, 41);
    EXPECT_EQ(detail::verify_32(a.data(), a.data()), 0);
    // 32 positions with four flips each make 128 altered copies; a compare that ignored one byte
    // would accept the four copies changed there.
    for (std::size_t i = 0; i < 32; ++i)
        for (std::uint8_t flip : {0x01, 0x10, 0x80, 0xff}) {
            bytes b = a;
            b[i] ^= flip;
            EXPECT_EQ(detail::verify_32(a.data(), b.data()), -1) << i;
        }
}

} // namespace

} // namespace test_aegis256
