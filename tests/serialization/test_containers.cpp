// Reply payload decoding: variants, sequences, raw arrays, maps and byte
// strings, with their admission rules.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "tests/serialization/wire_bytes.hpp"
#include "zdr/serialization/containers.hpp"
#include "zdr/serialization/result_vector.hpp"

namespace zdr::serialization {
namespace {

using test::bytes;
using test::hex;
using test::span_of;

// The defaults are not zero, so a field reset to its default can be told from one that was merely
// zeroed.
struct pair_record {
    std::uint64_t a = 7;
    std::uint64_t b = 9;
};

// Alternative 1 carries only `a` on the wire; `b` must come from the default.
using small_variant = std::variant<std::uint64_t, pair_record, std::string>;

error_code read_small(input_span& in, small_variant& v)
{
    // read_variant picks the alternative from the index on the wire and passes it to the lambda to
    // fill. The branches need if constexpr because each compiles only for its own type.
    return read_variant(in, v, [](input_span& s, auto& alt) -> error_code {
        using T = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<T, std::uint64_t>)
            return read_varint64(s, alt);
        else if constexpr (std::is_same_v<T, pair_record>)
            return read_varint64(s, alt.a);
        else
            return read_string(s, alt);
    });
}

TEST(Containers, UndefinedVariantIndexLeavesTheTarget)
{
    for (std::uint8_t index : {3, 40, 255}) {
        // Indexes 0 to 2 are defined, so 3 is the first bad one. The target starts as a non-empty
        // string, so replacing or clearing it before the index is checked would show.
        small_variant v = std::string("kept");
        const bytes wire{index, 0x01};
        input_span in = span_of(wire);
        EXPECT_EQ(read_small(in, v), error::inconsistent_result) << int(index);
        ASSERT_EQ(v.index(), 2u);
        EXPECT_EQ(std::get<2>(v), "kept");
    }
    small_variant v;
    // Without any input there is no index to judge, so the error is the end of input and not an
    // inconsistent result.
    input_span empty;
    EXPECT_EQ(read_small(empty, v), error::unexpected_eof);
}

TEST(Containers, SameAlternativeIsResetToItsDefault)
{
    small_variant v = pair_record{100, 200};
    // Index 1, then 5 for a. The target already holds alternative 1 with b at 200, so reading into
    // it without a reset would leave 200 there.
    const bytes wire = hex("01 05");
    input_span in = span_of(wire);
    ASSERT_FALSE(read_small(in, v));
    ASSERT_EQ(v.index(), 1u);
    EXPECT_EQ(std::get<1>(v).a, 5u);
    EXPECT_EQ(std::get<1>(v).b, 9u) << "a field the body does not carry takes its default";
}

error_code read_u64(input_span& in, std::uint64_t& v) { return read_varint64(in, v); }

// A count is admitted up to ten times the bytes left, and the target is resized before the
// elements are read. A failure after admission therefore leaves the new size, while a refusal
// leaves the old two elements.
TEST(Containers, SequenceCountsAreAdmittedAgainstTheRemainingBytes)
{
    struct seq_case {
        const char* wire;
        error_code expected;
        std::size_t size_after; // target size after the read (it starts with 2 elements)
    };
    // E8 07 is 104 + 7 x 128 = 1000; the 50 bytes after it admit at most 500, so the target is not
    // resized.
    const seq_case cases[] = {
        {"00", {}, 0},       // empty, nothing follows
        {"00 FF FF", {}, 0}, // a count of 0 ignores what follows
        {"03 01 02 03", {}, 3},
        {"0A 01", error::unexpected_eof, 10}, // 10 x 1 byte passes, the elements fail
        {"0B 01", error::unexpected_eof, 2},  // 11 > 10 x 1: refused before resizing
        {"E8 07 "
         "00000000000000000000"
         "00000000000000000000"
         "00000000000000000000"
         "00000000000000000000"
         "00000000000000000000",
         error::unexpected_eof, 2},                                     // 1000 with 50 left
        {"FF FF FF FF FF FF FF FF FF 01 00", error::unexpected_eof, 2}, // 2^64 - 1
        {"80", error::unexpected_eof, 2},                               // count cut short
    };
    for (const auto& c : cases) {
        std::vector<std::uint64_t> target{42, 43};
        const bytes wire = hex(c.wire);
        input_span in = span_of(wire);
        EXPECT_EQ(read_sequence(in, target, read_u64), c.expected) << c.wire;
        EXPECT_EQ(target.size(), c.size_after) << c.wire;
    }
}

TEST(Containers, RawArrays)
{
    // A varint count of 2, then 8 bytes per element with the low byte first: 1 and -1.
    const bytes ok = hex("02 01 00 00 00 00 00 00 00 FF FF FF FF FF FF FF FF");
    std::vector<std::int64_t> values;
    input_span in = span_of(ok);
    ASSERT_FALSE(read_raw_array(in, values));
    EXPECT_EQ(values, (std::vector<std::int64_t>{1, -1}));

    // Count 3 with 23 bytes left; and a count whose byte size would wrap.
    bytes short_array = hex("03");
    short_array.resize(1 + 23, 0);
    // Here admission is exact: 3 elements need 24 bytes and 23 are there. The two long varints are
    // 2^62 - 1 and 2^64 - 1, and both pass 64 bits when multiplied by 8.
    for (const bytes& wire :
         {short_array, hex("FF FF FF FF FF FF FF FF 3F 00"), hex("FF FF FF FF FF FF FF FF FF 01")}) {
        std::vector<std::int64_t> target{5};
        input_span s = span_of(wire);
        EXPECT_EQ(read_raw_array(s, target), error::unexpected_eof);
        EXPECT_EQ(target.size(), 1u);
    }

    // Two 8-byte fields without padding, so an element's 16 bytes on the wire match its layout in
    // memory. The count is in elements, not in fields or bytes.
    struct time_point {
        std::int64_t seconds;
        std::int64_t nanoseconds;
    };
    const bytes tp = hex("01 02 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00");
    std::vector<time_point> points;
    input_span tin = span_of(tp);
    ASSERT_FALSE(read_raw_array(tin, points));
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].seconds, 2);
    EXPECT_EQ(points[0].nanoseconds, 3);
}

TEST(Containers, HashMapKeepsTheFirstOfARepeatedKey)
{
    // Three pairs, each string behind its length byte: a=1, b=2, a=3. The final size of 2 also
    // shows that the entry "old" was dropped.
    const bytes wire = hex("03 01 61 01 31 01 62 01 32 01 61 01 33");
    std::unordered_map<std::string, std::string> map{{"old", "gone"}};
    input_span in = span_of(wire);
    ASSERT_FALSE(read_hash_map(in, map, read_string, read_string));
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("a"), "1");
    EXPECT_EQ(map.at("b"), "2");

    // Promises two pairs but ends after the key b. A size of 1 means that the earlier entries were
    // cleared and that a key without its value is not inserted.
    const bytes cut = hex("02 01 61 01 31 01 62");
    input_span cin = span_of(cut);
    EXPECT_EQ(read_hash_map(cin, map, read_string, read_string), error::unexpected_eof);
    EXPECT_EQ(map.size(), 1u) << "entries before the failure stay";
}

// For the vector 0x80 means null and 0x04 means that a length and bytes follow; for the buffer
// 0x04 means absent and 0x80 present. Sharing one flag reader between the two would invert one of
// them.
TEST(Containers, NullableByteVectorAndOptionalBufferUseOppositeSenses)
{
    auto vec = std::make_shared<std::vector<std::uint8_t>>(3, 1);
    const bytes null_vec = hex("80");
    input_span in = span_of(null_vec);
    ASSERT_FALSE(read_nullable_byte_vector(in, vec));
    EXPECT_EQ(vec, nullptr);

    // Present with length 0 has to stay distinct from null: the pointer is set and the vector is
    // empty.
    const bytes empty_vec = hex("04 00");
    in = span_of(empty_vec);
    ASSERT_FALSE(read_nullable_byte_vector(in, vec));
    ASSERT_NE(vec, nullptr);
    EXPECT_TRUE(vec->empty());

    auto buf = make_shared_buffer();
    // Holding a second reference keeps the first buffer alive, so a new one cannot land at its
    // address and the pointer comparison below means something.
    const auto old = buf;
    const bytes absent = hex("04");
    in = span_of(absent);
    ASSERT_FALSE(read_optional_shared_buffer(in, buf));
    EXPECT_EQ(buf, nullptr);

    const bytes present = hex("80 02 AA BB");
    in = span_of(present);
    ASSERT_FALSE(read_optional_shared_buffer(in, buf));
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(test::to_hex(buf->data(), buf->size()), "AA BB");

    // Announces 5 bytes with 1 left. The pointer is replaced before the contents are read, so a
    // caller cannot count on its old buffer after an error.
    const bytes too_long = hex("80 05 AA");
    buf = old;
    in = span_of(too_long);
    EXPECT_EQ(read_optional_shared_buffer(in, buf), error::unexpected_eof);
    EXPECT_NE(buf, old) << "the new empty buffer replaced the old pointer";

    // The writers use the same senses (bytes are referenced: keep them alive).
    const auto seven = std::make_shared<std::vector<std::uint8_t>>(1, 7);
    const bytes written = test::encode([&](auto& w) {
        write_nullable_byte_vector(w, nullptr);
        write_nullable_byte_vector(w, seven);
        write_optional_shared_buffer(w, nullptr);
    });
    // 80 is the null vector, 04 01 07 the vector with its length and one byte, and the last 04 the
    // absent buffer.
    EXPECT_EQ(test::to_hex(written), "80 04 01 07 04");
}

TEST(Containers, SharedResultVectorsTakeTheirSource)
{
    result_vector<double> source{1.0, 2.0};
    const auto shared = make_shared_double_vector(std::move(source));
    // Moved-from objects are in general only valid but unspecified, so the emptiness of the source
    // is a promise of its own that this pins.
    EXPECT_TRUE(source.empty());
    ASSERT_EQ(shared->size(), 2u);
    EXPECT_EQ((*shared)[1], 2.0);
}

} // namespace
} // namespace zdr::serialization
