// The node double's entry operations, driven with payloads written byte by
// byte from the request layouts: blob, string, integer, double and timestamp
// entries, metadata, type, removal, and the refusal of malformed bodies.
#include <cstring>

#include <gtest/gtest.h>

#include "tests/chord/node_double_fixture.hpp"
#include "zdr/serialization/entry_metadata.hpp"

namespace test_node_double_entries {

namespace {

using namespace zdr::test;
using zdr::kernel::error;
namespace et = zdr::test::node::entry_type;

class node_entries : public ::testing::Test, protected single_node {};

TEST_F(node_entries, BlobPutGetUpdateFromLayoutBytes)
{
    // Put "ab" = 01 02, expiry (0, 0): the worked example of the blob put.
    const bytes put_payload = {0x1E, 0x00, 0x00, 0x03, 0x61, 0x62, 0x00, 0x02, 0x01, 0x02, 0x00, 0x00};
    const answer put = send(30, bytes(put_payload.begin() + 3, put_payload.end()), zdr::id_of_name("ab"));
    ASSERT_TRUE(put.carrier_reply);
    EXPECT_FALSE(put.error);
    EXPECT_TRUE(put.content.empty());

    // Get: 01 00 00, name, read parameters 0 0, type 0.
    const answer got = on("ab", 1, concat({zname("ab"), {0x00, 0x00, 0x00}}));
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.content, (bytes{0x01, 0x02}));

    // A second put is refused; an update replaces and says nothing was created.
    EXPECT_EQ(on("ab", 30, concat({zname("ab"), run("x"), no_expiry})).error, kernel(error::entry_already_exists));
    const answer updated = on("ab", 31, concat({zname("ab"), run("xyz"), no_expiry}));
    EXPECT_FALSE(updated.error);
    EXPECT_EQ(updated.value, 0);
    // Offset 1, length 1 of "xyz"; names may also come without their zero byte.
    EXPECT_EQ(on("ab", 1, concat({run("ab"), {0x01, 0x01, 0x00}})).content, text("y"));

    // An update of an absent entry creates it and says so; the expiry is kept.
    const answer created = on("cd", 31, concat({zname("cd"), run(""), {0x80, 0x01, 0x05}}));
    EXPECT_FALSE(created.error);
    EXPECT_EQ(created.value, 1);
    const auto cd = entries().find("cd");
    ASSERT_TRUE(cd);
    EXPECT_EQ(cd->expiry_seconds, 128);
    EXPECT_EQ(cd->expiry_nanoseconds, 5);
    EXPECT_TRUE(on("cd", 1, concat({zname("cd"), {0x00, 0x00, 0x00}})).content.empty());
}

TEST_F(node_entries, CompareAndSwapAndGetAndUpdate)
{
    ASSERT_FALSE(on("b", 30, concat({zname("b"), run("old"), no_expiry})).error);

    // Comparand mismatch: kernel error 10, the current content, nothing changed.
    const answer miss = on("b", 34, concat({zname("b"), run("new"), run("other"), no_expiry}));
    EXPECT_EQ(miss.error, kernel(error::content_mismatch));
    EXPECT_EQ(miss.content, text("old"));
    const answer hit = on("b", 34, concat({zname("b"), run("new"), run("old"), no_expiry}));
    EXPECT_FALSE(hit.error);
    EXPECT_EQ(hit.content, text("old"));

    // Get and update answers the previous content; type byte 0 for blobs.
    const answer gu = on("b", 32, concat({zname("b"), run("third"), {0x00}, no_expiry}));
    EXPECT_FALSE(gu.error);
    EXPECT_EQ(gu.content, text("new"));
    EXPECT_EQ(entries().find("b")->content, text("third"));
    EXPECT_EQ(on("zz", 32, concat({zname("zz"), run("x"), {0x00}, no_expiry})).error, kernel(error::entry_not_found));
    EXPECT_EQ(on("zz", 34, concat({zname("zz"), run("x"), run("y"), no_expiry})).error, kernel(error::entry_not_found));

    // The string forms work on string entries only.
    EXPECT_EQ(on("b", 162, concat({zname("b"), run("s"), {12}, no_expiry})).error, kernel(error::incompatible_type));
    ASSERT_FALSE(on("s", 160, concat({zname("s"), run("one"), no_expiry})).error);
    EXPECT_EQ(on("s", 164, concat({zname("s"), run("two"), run("one"), no_expiry})).content, text("one"));
    EXPECT_EQ(on("s", 162, concat({zname("s"), run("three"), {12}, no_expiry})).content, text("two"));
    EXPECT_EQ(on("s", 1, concat({zname("s"), {0x00, 0x00, 12}})).content, text("three"));
}

TEST_F(node_entries, IntegerAddAnswersEachNewValueAndRefusesOverflow)
{
    // Put 5 (70), then add 3 and -10 with the expiry (0, -1): a ten-byte varint.
    const bytes keep_expiry = concat({{0x00}, varint(static_cast<std::uint64_t>(-1))});
    ASSERT_EQ(keep_expiry.size(), 11u);
    ASSERT_FALSE(on("n", 70, concat({zname("n"), le64(5), {0x00, 0x0A}})).error);
    EXPECT_EQ(on("n", 72, concat({zname("n"), le64(3), keep_expiry})).value, 8);
    EXPECT_EQ(on("n", 72, concat({zname("n"), le64(-10), keep_expiry})).value, -2);
    EXPECT_EQ(entries().find("n")->expiry_nanoseconds, 10); // (0, -1) kept the put's expiry

    const answer got = on("n", 1, concat({zname("n"), {0x00, 0x00, et::integer}}));
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.value, -2);
    EXPECT_EQ(got.content, le64(-2));

    ASSERT_FALSE(on("n", 71, concat({zname("n"), le64(INT64_MAX), no_expiry})).error);
    EXPECT_EQ(on("n", 72, concat({zname("n"), le64(1), keep_expiry})).error, kernel(error::overflow));
    EXPECT_EQ(entries().find("n")->number, INT64_MAX);
    EXPECT_EQ(on("none", 72, concat({zname("none"), le64(1), keep_expiry})).error, kernel(error::entry_not_found));
    // Reading an integer as a blob, or adding to a blob, is an incompatible type.
    EXPECT_EQ(on("n", 1, concat({zname("n"), {0x00, 0x00, et::blob}})).error, kernel(error::incompatible_type));
    ASSERT_FALSE(on("blob", 30, concat({zname("blob"), run("x"), no_expiry})).error);
    EXPECT_EQ(on("blob", 72, concat({zname("blob"), le64(1), keep_expiry})).error, kernel(error::incompatible_type));
}

TEST_F(node_entries, DoubleAndTimestampEntries)
{
    const auto bits = [](double d) {
        std::int64_t b;
        std::memcpy(&b, &d, sizeof b);
        return b;
    };
    ASSERT_FALSE(on("d", 60, concat({zname("d"), le64(bits(1.5)), no_expiry})).error);
    EXPECT_EQ(on("d", 62, concat({zname("d"), le64(bits(0.25)), no_expiry})).value, bits(1.75));
    EXPECT_EQ(on("d", 1, concat({zname("d"), {0x00, 0x00, et::double_value}})).value, bits(1.75));

    // Timestamp 10 s 999999999 ns, plus 0 s 2 ns: 11 s 1 ns, as two varints.
    ASSERT_FALSE(on("t", 65, concat({zname("t"), varint(10), varint(999'999'999), no_expiry})).error);
    EXPECT_EQ(on("t", 67, concat({zname("t"), varint(0), varint(2), no_expiry})).content,
              concat({varint(11), varint(1)}));
    EXPECT_EQ(on("t", 1, concat({zname("t"), {0x00, 0x00, et::timestamp}})).content, concat({varint(11), varint(1)}));
    // Minus 2 ns borrows back.
    EXPECT_EQ(on("t", 67, concat({zname("t"), varint(0), varint(static_cast<std::uint64_t>(-2)), no_expiry})).content,
              concat({varint(10), varint(999'999'999)}));
}

TEST_F(node_entries, AnyTypeReadAnswersTypedValues)
{
    ASSERT_FALSE(on("blob", 30, concat({zname("blob"), run("xy"), no_expiry})).error);
    ASSERT_FALSE(on("int", 70, concat({zname("int"), le64(7), no_expiry})).error);
    ASSERT_FALSE(on("dbl", 60, concat({zname("dbl"), le64(0x4000000000000000), no_expiry})).error);
    ASSERT_FALSE(on("ts", 65, concat({zname("ts"), varint(3), varint(4), no_expiry})).error);
    ASSERT_FALSE(on("tag", 150, concat({zname("tag"), {et::tag}})).error);
    const struct {
        const char* name;
        bytes expected;
    } cases[] = {
        {"blob", concat({{0x02, 0x80}, run("xy")})},
        {"int", concat({{0x01}, le64(7)})},
        {"dbl", concat({{0x03}, le64(0x4000000000000000)})},
        {"ts", {0x04, 0x03, 0x04}},
        {"tag", {0x00}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(on(c.name, 1, concat({zname(c.name), {0x00, 0x00, 0xFF}})).content, c.expected) << c.name;
    EXPECT_EQ(on("absent", 1, concat({zname("absent"), {0x00, 0x00, 0xFF}})).error, kernel(error::entry_not_found));
}

TEST_F(node_entries, MetadataTypeAndRemoval)
{
    ASSERT_FALSE(on("m", 30, concat({zname("m"), run("abc"), no_expiry})).error);

    // The metadata record reads with the client's reader; the type is in
    // the first byte too.
    const answer meta = on("m", 2, zname("m"));
    ASSERT_FALSE(meta.error);
    zdr::serialization::input_span in{meta.content.data(), meta.content.size()};
    zdr::kernel::entry_metadata record;
    ASSERT_FALSE(zdr::serialization::read_entry_metadata(in, record));
    EXPECT_TRUE(in.empty());
    EXPECT_EQ(record.content, text("abc"));
    EXPECT_EQ(record.entry_type, et::blob);
    EXPECT_EQ(record.first_byte, et::blob);

    // With flag 0x04 the request only checks that the entry exists.
    chord_flags = 0x14;
    const answer check = on("m", 2, zname("m"));
    chord_flags = 0x10;
    EXPECT_FALSE(check.error);
    EXPECT_TRUE(check.content.empty());

    ASSERT_FALSE(on("i", 70, concat({zname("i"), le64(1), no_expiry})).error);
    EXPECT_EQ(on("i", 46, zname("i")).content, bytes{et::integer});
    EXPECT_EQ(on("i", 2, zname("i")).content.size(), 75u + 8); // the shortest record and 8 value bytes
    EXPECT_EQ(on("gone", 46, zname("gone")).error, kernel(error::entry_not_found));
    EXPECT_EQ(on("gone", 2, zname("gone")).error, kernel(error::entry_not_found));

    // Removal checks the type unless it is 255, and answers the removed type.
    EXPECT_EQ(on("i", 12, concat({zname("i"), {et::blob}})).error, kernel(error::incompatible_type));
    const answer removed = on("i", 12, concat({zname("i"), {0xFF}}));
    EXPECT_FALSE(removed.error);
    EXPECT_EQ(removed.content, (bytes{et::integer, 0x80}));
    EXPECT_FALSE(entries().find("i"));
    EXPECT_EQ(on("i", 12, concat({zname("i"), {0xFF}})).error, kernel(error::entry_not_found));
}

// Every body cut short is refused with serialization error 2, one byte too
// many with error 1, and a name routed by another key with kernel error 6;
// nothing is stored.
TEST_F(node_entries, MalformedBodiesAreRefused)
{
    const struct {
        std::uint16_t code;
        bytes body;
    } cases[] = {
        {1, concat({zname("k"), {0x00, 0x00, 0x00}})},
        {2, zname("k")},
        {12, concat({zname("k"), {0xFF}})},
        {30, concat({zname("k"), run("v"), no_expiry})},
        {31, concat({zname("k"), run("v"), no_expiry})},
        {32, concat({zname("k"), run("v"), {0x00}, no_expiry})},
        {34, concat({zname("k"), run("v"), run("w"), no_expiry})},
        {46, zname("k")},
        {70, concat({zname("k"), le64(1), no_expiry})},
        {72, concat({zname("k"), le64(1), no_expiry})},
        {65, concat({zname("k"), varint(1), varint(2), no_expiry})},
        {67, concat({zname("k"), varint(1), varint(2), no_expiry})},
    };
    for (const auto& c : cases) {
        for (std::size_t n = 0; n < c.body.size(); ++n) {
            const answer a = on("k", c.code, bytes(c.body.begin(), c.body.begin() + static_cast<std::ptrdiff_t>(n)));
            EXPECT_EQ(a.error, make_error_code(zdr::serialization::error::unexpected_eof))
                << "code " << c.code << " cut at " << n;
        }
        bytes longer = c.body;
        longer.push_back(0x00);
        EXPECT_EQ(on("k", c.code, longer).error, make_error_code(zdr::serialization::error::unexpected_byte))
            << "code " << c.code;
        EXPECT_EQ(send(c.code, c.body, zdr::id_of_name("other")).error, kernel(error::unexpected_value))
            << "code " << c.code;
        EXPECT_EQ(send(c.code, c.body, zdr::id_of_name("k"), {}, 1).error,
                  make_error_code(zdr::serialization::error::unexpected_byte))
            << "format byte 1, code " << c.code;
    }
    EXPECT_EQ(entries().size(), 0u);
}

TEST_F(node_entries, UnknownOperationIsNotImplementedAndIndexIsEchoed)
{
    const answer a = send(0x7777, {}, zdr::id_of_name("k"), {}, 0, 41);
    EXPECT_EQ(a.error, make_error_code(zdr::chord::error::not_implemented));
    EXPECT_EQ(a.index, 41u);
    EXPECT_EQ(core->operation_count(0x7777), 1u);
}

} // namespace

} // namespace test_node_double_entries
