#include "zdr/util/id.hpp"

#include "zdr/crypto/skein.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zdr {

void PrintTo(const id& value, std::ostream* os) { *os << id_to_text(value); }

} // namespace zdr

namespace {

zdr::id make_id(std::uint64_t w3, std::uint64_t w2, std::uint64_t w1, std::uint64_t w0)
{
    zdr::id v;
    v.words = {w0, w1, w2, w3};
    return v;
}

} // namespace

TEST(id, of_name_hashes_name_and_terminating_zero)
{
    const zdr::id abc = zdr::id_of_name("abc");
    EXPECT_EQ(zdr::id_to_text(abc), "53a8e7cbfb16e009-7f2cec35713dbfa9-e11b12b843e2cc29-5715303dcb4d87b6");

    const std::uint8_t with_zero[] = {'a', 'b', 'c', 0};
    std::uint8_t digest[32];
    zdr::skein256_digest(with_zero, sizeof with_zero, digest);
    EXPECT_EQ(abc, zdr::id::from_bytes(digest));

    // In memory the identifier is the digest bytes themselves.
    std::uint8_t back[32];
    abc.to_bytes(back);
    EXPECT_TRUE(std::equal(back, back + 32, digest));

    const std::uint8_t zero = 0;
    zdr::skein256_digest(&zero, 1, digest);
    EXPECT_EQ(zdr::id_of_name(""), zdr::id::from_bytes(digest));

    // Raw bytes: an embedded zero and case both count.
    EXPECT_NE(zdr::id_of_name(std::string("a\0b", 3)), zdr::id_of_name("a"));
    EXPECT_NE(zdr::id_of_name("ABC"), abc);
}

TEST(id, orders_by_most_significant_word_first)
{
    const std::vector<zdr::id> ascending = {
        make_id(0, 0, 0, 0),
        make_id(0, 0, 0, ~0ull),
        make_id(0, 0, 1, 0),
        make_id(0, 1, 0, 0),
        make_id(1, 0, 0, 0),
        make_id(0x8000000000000000ull, 0, 0, 0), // unsigned, not signed
        make_id(~0ull, ~0ull, ~0ull, ~0ull),
    };
    for (std::size_t i = 0; i < ascending.size(); ++i)
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
            EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " " << j;
        }
}

TEST(id, text_form)
{
    EXPECT_EQ(zdr::id_to_text(zdr::id{}), "0-0-0-0");
    EXPECT_EQ(zdr::id_to_text(make_id(0xabc, 0xdef, 0, 1)), "abc-def-0-1");
    const zdr::id full = make_id(~0ull, ~0ull, ~0ull, ~0ull);
    const std::string text = zdr::id_to_text(full);
    EXPECT_EQ(text.size(), zdr::id_text_max);
    EXPECT_EQ(text, "ffffffffffffffff-ffffffffffffffff-ffffffffffffffff-ffffffffffffffff");
    EXPECT_EQ(zdr::id_to_text(make_id(0x10, 0x0100000000000000ull, 0xf, 0)), "10-100000000000000-f-0");

    EXPECT_EQ(fmt::format("[{}]", make_id(0xabc, 0xdef, 0, 1)), "[abc-def-0-1]");
    EXPECT_EQ(fmt::format("[{:>14}]", make_id(0xabc, 0xdef, 0, 1)), "[   abc-def-0-1]");
    EXPECT_EQ(fmt::format("[{:*<12}]", zdr::id{}), "[0-0-0-0*****]");
}

TEST(id, parses_the_three_forms)
{
    struct {
        const char* text;
        zdr::id expected;
    } const cases[] = {
        {"random", zdr::id{}},
        {"0-0-0-0", zdr::id{}},
        {"1/1", make_id(0, 0, 0, 1)},
        {"1/4", make_id(0, 0, 0, 1)},
        {"2/3", make_id(0x55555555ull << 32, 0, 0, 1)},
        {"3/4", make_id(1ull << 63, 0, 0, 1)},
        {"2/2", make_id(1ull << 63, 0, 0, 1)},
        {"4/4", make_id(3ull << 62, 0, 0, 1)},
        {"0004/00004", make_id(3ull << 62, 0, 0, 1)},
        {"3/2", zdr::id{}},
        {"0/5", zdr::id{}},
        {"0/0", zdr::id{}},
        {"ABC-def-0-1", make_id(0xabc, 0xdef, 0, 1)},
        {"000000000000000000000000ffffffffffffffff-0-0-0", make_id(~0ull, 0, 0, 0)},
        {"18446744073709551615/18446744073709551615", zdr::id_at_position(~0ull, ~0ull)},
    };
    for (const auto& c : cases) {
        zdr::id out = make_id(7, 7, 7, 7);
        EXPECT_EQ(zdr::id_from_text(c.text, out), std::error_code{}) << c.text;
        EXPECT_EQ(out, c.expected) << c.text;
    }
    // (2^64 - 2) << 32 wraps to 0xfffffffe00000000, below the count: w3 = 0.
    EXPECT_EQ(zdr::id_at_position(~0ull, ~0ull), make_id(0, 0, 0, 1));
    EXPECT_EQ(zdr::id_at_position(3, 1ull << 33), make_id(1ull << 32, 0, 0, 1));
}

TEST(id, refuses_what_is_not_an_identifier)
{
    const char* const cases[] = {
        "",
        " random",
        "random ",
        "RANDOM",
        "rand",
        "1/2/3",
        "1-2-3",
        "1-2-3-4-5",
        "1ffffffffffffffff-0-0-0", // 17 significant digits
        "18446744073709551616/1",  // 2^64 fails positional and exact
        "1/18446744073709551616",
        "1-2-3-g",
        "1--2-3",
        "-1-2-3-4",
        "1 /2",
        "abc-def-0-1\n",
    };
    const zdr::id before = make_id(1, 2, 3, 4);
    for (const char* text : cases) {
        zdr::id out = before;
        const std::error_code ec = zdr::id_from_text(text, out);
        EXPECT_EQ(ec, std::make_error_code(std::errc::invalid_argument)) << '"' << text << '"';
        EXPECT_EQ(ec.category(), std::generic_category());
        EXPECT_EQ(ec.value(), 22);
        EXPECT_EQ(out, before) << '"' << text << '"';
    }
    // Not zero-terminated: only the given length is read.
    zdr::id out;
    EXPECT_EQ(zdr::id_from_text("1/2xyz", 3, out), std::error_code{});
    EXPECT_EQ(out, zdr::id_at_position(1, 2));
}

TEST(id, every_text_form_parses_back)
{
    std::vector<zdr::id> ids = {zdr::id{}, make_id(~0ull, 0, 1, 0x10)};
    for (int i = 0; i < 200; ++i) ids.push_back(zdr::id_of_name(std::to_string(i)));
    for (const auto& v : ids) {
        zdr::id back;
        ASSERT_EQ(zdr::id_from_text(zdr::id_to_text(v), back), std::error_code{});
        EXPECT_EQ(back, v);
    }
}
