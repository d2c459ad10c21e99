/*
 * Exercises a view that either decodes a framed LZ4 block or hands back the payload it was given.
 * The frame built here is two 'B' bytes, a four-byte plain size and the raw block. Each test
 * constructs the view over a payload, calls unpack() and then asks decompressed() which of the two
 * it got. A refusal is no error: the view then points at the caller's own bytes, so the payload
 * has to outlive it.
 */
#include "zdr/serialization/compressed_payload_view.hpp"

#include <gtest/gtest.h>

#include <lz4.h>
#include <lz4hc.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::uint8_t> bytes(std::string_view s)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    return {p, p + s.size()};
}

// The size goes out low byte first whatever the host's byte order: header(3) gives 42 42 03 00 00
// 00.
std::vector<std::uint8_t> header(std::uint32_t size)
{
    return {std::uint8_t{'B'},
            std::uint8_t{'B'},
            std::uint8_t(size & 0xff),
            std::uint8_t((size >> 8) & 0xff),
            std::uint8_t((size >> 16) & 0xff),
            std::uint8_t(size >> 24)};
}

// Frames plain as one LZ4 block. With high set the slower HC compressor writes it, in the same
// block format, so one decoder must read both.
std::vector<std::uint8_t> compressed_payload(const std::vector<std::uint8_t>& plain, bool high = false)
{
    std::vector<std::uint8_t> out = header(static_cast<std::uint32_t>(plain.size()));
    const int bound = LZ4_compressBound(static_cast<int>(plain.size()));
    // Makes room for the worst case behind the 6 header bytes; the later resize cuts it back to
    // the n bytes written. dst is taken only after this line, since growing may move the storage.
    out.resize(6 + static_cast<std::size_t>(bound));
    const auto* src = reinterpret_cast<const char*>(plain.data());
    auto* dst = reinterpret_cast<char*>(out.data() + 6);
    const int n = high ? LZ4_compress_HC(src, dst, static_cast<int>(plain.size()), bound, LZ4HC_CLEVEL_MAX)
                       : LZ4_compress_default(src, dst, static_cast<int>(plain.size()), bound);
    // Both compressors return 0 on failure, which would otherwise leave a bare header as the
    // payload.
    EXPECT_GT(n, 0);
    out.resize(6 + static_cast<std::size_t>(n));
    return out;
}

std::string text(std::span<const std::uint8_t> s) { return {reinterpret_cast<const char*>(s.data()), s.size()}; }

// Compares addresses as well as sizes: equal bytes in another place would mean the payload had
// been copied. A null owned() shows that no output buffer was kept.
void expect_raw(const std::vector<std::uint8_t>& payload,
                std::size_t limit = zdr::util::payload_view::default_size_limit)
{
    zdr::util::payload_view v(payload, limit);
    v.unpack();
    EXPECT_FALSE(v.decompressed());
    EXPECT_EQ(v.data(), payload.data());
    EXPECT_EQ(v.size(), payload.size());
    EXPECT_EQ(v.owned(), nullptr);
}

} // namespace

TEST(payload_view, reads_uncompressed_payloads_unchanged)
{
    expect_raw({});
    expect_raw(bytes("BB"));
    // The explicit length matters: a string_view made from the literal alone would stop at its
    // first zero byte.
    expect_raw(bytes(std::string_view("BB\x03\0\0", 5))); // shorter than a header
    // The literal is split after \x30 because a, b and c are hex digits and would be read as part
    // of the escape. Its 10 bytes are a 6-byte header and a 4-byte block.
    expect_raw(bytes(std::string_view("BA\x03\0\0\0\x30"
                                      "abc",
                                      10))); // magic byte 2
    expect_raw(bytes(std::string_view("bb\x03\0\0\0\x30"
                                      "abc",
                                      10))); // case matters
    expect_raw(bytes(std::string_view("AB\x03\0\0\0\x30"
                                      "abc",
                                      10)));
    expect_raw(bytes("{\"plain\":\"json payload\"}"));
}

TEST(payload_view, decompresses_a_block)
{
    // Token 0x30: three literals, no match.
    std::vector<std::uint8_t> payload = header(3);
    for (char c : std::string_view("\x30"
                                   "abc"))
        payload.push_back(std::uint8_t(c));
    zdr::util::payload_view v(payload);
    v.unpack();
    ASSERT_TRUE(v.decompressed());
    EXPECT_EQ(text(v.view()), "abc");
    // The decoded bytes live in the buffer that owned() exposes, while input() keeps pointing at
    // the compressed payload.
    EXPECT_EQ(v.view().data(), v.owned()->data());
    EXPECT_EQ(v.input().data(), payload.data());

    // Unpacking again gives the same view.
    v.unpack();
    EXPECT_EQ(text(v.view()), "abc");
}

TEST(payload_view, round_trips_what_lz4_wrote)
{
    std::vector<std::vector<std::uint8_t>> plains;
    plains.push_back(bytes("x"));
    plains.emplace_back(100000, std::uint8_t{0});
    std::vector<std::uint8_t> mixed(300000);
    std::uint32_t state = 12345;
    // Each 1000 bytes are 500 from a generator followed by 500 from a ramp that repeats every 8,
    // so the block has to mix literals with long matches. The fixed seed gives the same data on
    // every run.
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        state = state * 1103515245u + 12345u;
        mixed[i] = std::uint8_t((i % 1000 < 500) ? (state >> 24) : (i & 7));
    }
    plains.push_back(mixed);
    for (const auto& plain : plains)
        for (bool high : {false, true}) {
            const auto payload = compressed_payload(plain, high);
            zdr::util::payload_view v(payload);
            v.unpack();
            ASSERT_TRUE(v.decompressed()) << plain.size();
            ASSERT_EQ(v.size(), plain.size());
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), v.view().begin()));
        }
}

// The best ratio LZ4 reaches must stay inside the bound used to refuse
// impossible sizes before allocating.
TEST(payload_view, most_compressible_input_still_decompresses)
{
    // A long LZ4 match spends about one length byte per 255 bytes of output, so a run of zeros
    // comes close to 255 to 1. A bound tighter than that would refuse this valid block.
    const std::vector<std::uint8_t> zeros(8u << 20, std::uint8_t{0});
    const auto payload = compressed_payload(zeros, true);
    zdr::util::payload_view v(payload);
    v.unpack();
    ASSERT_TRUE(v.decompressed()) << "ratio " << zeros.size() / (payload.size() - 6);
    EXPECT_EQ(v.size(), zeros.size());
}

TEST(payload_view, wrong_or_impossible_sizes_give_the_raw_payload)
{
    // This block decodes to 3 bytes, so 3 is the one size that would be accepted. Sizes 4 and 2
    // are plausible for a 4-byte block and show as wrong only when it is decoded; the others can
    // be refused from the header and the block length.
    const auto abc_block = bytes("\x30"
                                 "abc");
    struct {
        std::uint32_t size;
        const char* why;
    } const cases[] = {
        {4, "block decodes to fewer bytes"},
        {2, "block decodes to more bytes"},
        {0, "zero size"},
        {0xffffffff, "negative size"},
        {0x80000000, "most negative size"},
        {0x7E000000, "LZ4 input limit"},
        {0x7DFFFFFF, "more than a 4-byte block can hold"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> payload = header(c.size);
        payload.insert(payload.end(), abc_block.begin(), abc_block.end());
        SCOPED_TRACE(c.why);
        expect_raw(payload);
    }
}

TEST(payload_view, every_truncation_gives_the_raw_payload)
{
    std::vector<std::uint8_t> plain(5000);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = std::uint8_t((i * i) % 251);
    const auto payload = compressed_payload(plain);
    // Lengths below 6 cut the header, 6 leaves a header without a block, and longer ones end the
    // block early. The full length is left out because it decodes.
    for (std::size_t n = 0; n < payload.size(); ++n) {
        // A vector of its own puts the cut at the end of an allocation, where a memory checker can
        // notice a read beyond it.
        const std::vector<std::uint8_t> prefix(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n));
        SCOPED_TRACE(n);
        expect_raw(prefix);
    }
}

TEST(payload_view, damaged_blocks_never_read_or_write_out_of_bounds)
{
    std::vector<std::uint8_t> plain(2000);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = std::uint8_t((i / 7) & 0xff);
    const auto payload = compressed_payload(plain);
    // Starts behind the header so that the announced size stays 2000. The masks flip the lowest
    // bit, the highest bit and all bits of one byte at a time. A damaged literal can still decode
    // to the right length, which is why contents are not compared.
    for (std::size_t i = 6; i < payload.size(); ++i)
        for (std::uint8_t flip : {0x01, 0x80, 0xff}) {
            auto damaged = payload;
            damaged[i] ^= std::uint8_t{flip};
            zdr::util::payload_view v(damaged);
            v.unpack();
            // Either the block still decodes to exactly the announced size,
            // or the consumer gets the payload as received.
            if (v.decompressed())
                EXPECT_EQ(v.size(), plain.size());
            else
                EXPECT_EQ(v.data(), damaged.data());
        }
}

TEST(payload_view, sizes_above_the_limit_are_refused)
{
    const std::vector<std::uint8_t> plain(4096, std::uint8_t{'z'});
    const auto payload = compressed_payload(plain);
    // The limit is inclusive: 4096 bytes are refused at 4095 and accepted at 4096.
    expect_raw(payload, 4095);
    zdr::util::payload_view v(payload, 4096);
    v.unpack();
    EXPECT_TRUE(v.decompressed());
}

// A peer's header must not make the process allocate what it claims: with
// the address space capped well below 2 GiB, a claim of almost 2 GiB must be
// refused without std::bad_alloc.
TEST(payload_view, claimed_size_is_not_allocated_before_it_is_checked)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve address space of their own";
#else
    // The claim 0x7A000000 is 2,046,820,352 bytes, below the 2,139,095,040 that 8 MiB of block
    // could yield at 255 to 1. The ratio bound therefore lets it pass and the size limit has to
    // refuse it.
    const std::vector<std::uint8_t> big_block(8u << 20, std::uint8_t{0x11}); // 8 MiB * 255 > 1.9 GiB
    std::vector<std::uint8_t> claims_big = header(0x7A000000);
    claims_big.insert(claims_big.end(), big_block.begin(), big_block.end());
    // The opposite case: a single block byte can never yield this size, so the ratio bound must
    // refuse it even without a size limit.
    std::vector<std::uint8_t> tiny = header(0x7DFFFFFF);
    tiny.push_back(std::uint8_t{0x30});

    long pages = 0;
    // The first number in statm is the total size of the process's address space, in pages.
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    ASSERT_GT(pages, 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit capped = saved;
    // Allows 768 MiB beyond what is already mapped: enough for ordinary work, too little for
    // either claim. Only the soft limit changes, so the process may raise it again afterwards.
    capped.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (768u << 20);
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < capped.rlim_cur) capped.rlim_cur = saved.rlim_cur;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
    // The destructor puts the old limit back however the scope is left, so later tests in this
    // process do not run under the cap.
    struct restore {
        rlimit limit;
        ~restore() { setrlimit(RLIMIT_AS, &limit); }
    } guard{saved};

    // The cap is real: 1.5 GiB cannot be had.
    EXPECT_THROW(std::vector<char>(1536u << 20), std::bad_alloc);

    // Both flags start false, so a throw before the assignment also fails the checks at the end.
    bool refused_big = false;
    bool refused_tiny = false;
    EXPECT_NO_THROW({
        zdr::util::payload_view v(claims_big); // default limit: 256 MiB
        v.unpack();
        refused_big = !v.decompressed();
    });
    EXPECT_NO_THROW({
        zdr::util::payload_view v(tiny, SIZE_MAX); // no limit: the block size bounds it
        v.unpack();
        refused_tiny = !v.decompressed();
    });
    EXPECT_TRUE(refused_big);
    EXPECT_TRUE(refused_tiny);
#endif
}
