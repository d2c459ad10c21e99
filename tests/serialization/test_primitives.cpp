// Primitive encodings: byte forms of varints, booleans, fixed fields,
// identifiers and strings, and the reader's refusals.
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/serialization/wire_bytes.hpp"
#include "zdr/serialization/endpoint.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/serialization/span_writer.hpp"

namespace zdr::serialization {
namespace {

using test::bytes;
using test::encode;
using test::hex;
using test::span_of;

struct varint_case {
    std::uint64_t value;
    const char* wire;
};

// Without it the case prints as raw bytes, the string's address included, and
// the listed test names change from one build to the next.
void PrintTo(const varint_case& c, std::ostream* os) { *os << c.value << " as " << c.wire; }

class VarintVectors : public ::testing::TestWithParam<varint_case> {};

TEST_P(VarintVectors, WritesAndReadsBack)
{
    const auto& c = GetParam();
    const bytes wire = hex(c.wire);
    EXPECT_EQ(test::to_hex(encode([&](auto& w) { write_varint64(w, c.value); })), test::to_hex(wire));
    EXPECT_EQ(varint_size(c.value), wire.size());

    input_span in = span_of(wire);
    std::uint64_t v = 0;
    ASSERT_FALSE(read_varint64(in, v));
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(in.size, 0u);
}

// Followed by more bytes, as a varint inside a reply is: read in one load
// where it ends within eight bytes, and only its own bytes consumed.
TEST_P(VarintVectors, ReadsTheSameAmongLaterBytes)
{
    const auto& c = GetParam();
    for (const std::uint8_t filler : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        bytes wire = hex(c.wire);
        const std::size_t size = wire.size();
        wire.resize(size + 12, filler);
        input_span in = span_of(wire);
        std::uint64_t v = 0;
        ASSERT_FALSE(read_varint64(in, v));
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(in.size, 12u);
        EXPECT_EQ(in.data, wire.data() + size);
    }
}

TEST_P(VarintVectors, EveryPrefixIsRefusedWithoutConsuming)
{
    const bytes wire = hex(GetParam().wire);
    for (std::size_t n = 0; n < wire.size(); ++n) {
        input_span in{wire.data(), n};
        std::uint64_t v = 0;
        EXPECT_EQ(read_varint64(in, v), error::unexpected_eof) << "prefix " << n;
        EXPECT_EQ(in.size, n);
        EXPECT_EQ(in.data, wire.data());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Primitives, VarintVectors,
    ::testing::Values(varint_case{0, "00"}, varint_case{127, "7F"}, varint_case{128, "80 01"},
                      varint_case{300, "AC 02"}, varint_case{16383, "FF 7F"}, varint_case{16384, "80 80 01"},
                      varint_case{1457740800, "80 B8 8D B7 05"},
                      varint_case{562949953421317, "85 80 80 80 80 80 80 01"},
                      varint_case{72057594037927935, "FF FF FF FF FF FF FF 7F"},
                      varint_case{72057594037927936, "80 80 80 80 80 80 80 80 01"},
                      varint_case{std::numeric_limits<std::uint64_t>::max(), "FF FF FF FF FF FF FF FF FF 01"},
                      varint_case{static_cast<std::uint64_t>(std::int64_t{-1}), "FF FF FF FF FF FF FF FF FF 01"},
                      varint_case{static_cast<std::uint64_t>(std::int64_t{-1260}), "94 F6 FF FF FF FF FF FF FF 01"}));

TEST(Primitives, SignedValuesAreSignExtendedWithoutZigzag)
{
    const bytes minus_one = hex("FF FF FF FF FF FF FF FF FF 01");
    EXPECT_EQ(encode([](auto& w) { write_signed_varint(w, -1); }), minus_one);
    EXPECT_EQ(encode([](auto& w) { write_signed_varint(w, std::int32_t{-1}); }), minus_one);
    EXPECT_EQ(encode([](auto& w) { write_signed_varint(w, 5); }), hex("05"));

    input_span in = span_of(minus_one);
    std::int64_t v = 0;
    ASSERT_FALSE(read_signed_varint(in, v));
    EXPECT_EQ(v, -1);
}

TEST(Primitives, Varint32LengthsFollowTheThresholds)
{
    const std::pair<std::uint32_t, std::size_t> cases[] = {
        {0, 1},        {(1u << 7) - 1, 1},  {1u << 7, 2},  {(1u << 14) - 1, 2}, {1u << 14, 3},
        {1u << 21, 4}, {(1u << 28) - 1, 4}, {1u << 28, 5}, {0xFFFFFFFFu, 5}};
    for (auto [value, size] : cases) {
        const bytes wire = encode([&](auto& w) { write_varint32(w, value); });
        EXPECT_EQ(wire.size(), size) << value;
        input_span in = span_of(wire);
        std::uint32_t v = 0;
        ASSERT_FALSE(read_varint32(in, v));
        EXPECT_EQ(v, value);
    }
}

TEST(Primitives, OverlongVarintsFailEvenWithInputLeft)
{
    // Fifth byte of a 32-bit varint still continues; tenth of a 64-bit one.
    const bytes v32 = hex("80 80 80 80 80 01 02");
    input_span in32 = span_of(v32);
    std::uint32_t a = 0;
    EXPECT_EQ(read_varint32(in32, a), error::unexpected_eof);
    EXPECT_EQ(in32.size, v32.size());

    const bytes v64 = hex("80 80 80 80 80 80 80 80 80 80 01");
    input_span in64 = span_of(v64);
    std::uint64_t b = 0;
    EXPECT_EQ(read_varint64(in64, b), error::unexpected_eof);
    EXPECT_EQ(in64.size, v64.size());
}

TEST(Primitives, VarintBitsBeyondTheWidthAreDiscarded)
{
    // Five bytes for 32 bits carry 35 bits; the top ones are dropped.
    const bytes wire = hex("FF FF FF FF 7F");
    input_span in = span_of(wire);
    std::uint32_t v = 0;
    ASSERT_FALSE(read_varint32(in, v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
}

TEST(Primitives, BooleansAndOptionals)
{
    EXPECT_EQ(encode([](auto& w) { write_bool(w, true); }), hex("80"));
    EXPECT_EQ(encode([](auto& w) { write_bool(w, false); }), hex("04"));
    EXPECT_EQ(encode([](auto& w) { write_optional_bool(w, std::nullopt); }), hex("04"));
    EXPECT_EQ(encode([](auto& w) { write_optional_bool(w, true); }), hex("80 80"));
    EXPECT_EQ(encode([](auto& w) { write_optional_bool(w, false); }), hex("80 04"));

    struct flag_case {
        std::uint8_t byte;
        bool ok;
        bool value;
    };
    for (auto c : {flag_case{0x80, true, true}, flag_case{0x04, true, false}, flag_case{0x01, false, false},
                   flag_case{0x00, false, false}, flag_case{0xFF, false, false}}) {
        const bytes wire{c.byte, 0x42};
        input_span in = span_of(wire);
        bool v = !c.value;
        const auto ec = read_presence_flag(in, v);
        if (c.ok) {
            EXPECT_FALSE(ec);
            EXPECT_EQ(v, c.value);
        } else {
            EXPECT_EQ(ec, error::unexpected_byte) << int(c.byte);
        }
        EXPECT_EQ(in.size, 1u) << "the flag byte is consumed either way";
    }
    input_span empty;
    bool v = false;
    EXPECT_EQ(read_presence_flag(empty, v), error::unexpected_eof);
}

TEST(Primitives, FixedFieldsAreLittleEndianAndAllOrNothing)
{
    zdr::id id;
    id.words = {0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull, 0x1716151413121110ull, 0x1F1E1D1C1B1A1918ull};
    const bytes wire = encode([&](auto& w) {
        write_u16(w, 0x0B14);
        write_fixed_u64(w, 0x1122334455667788ull);
        write_id256(w, id);
        write_double(w, 1.0);
    });
    bytes expected = hex("14 0B 88 77 66 55 44 33 22 11");
    for (int i = 0; i < 32; ++i) expected.push_back(static_cast<std::uint8_t>(i));
    const bytes one = hex("00 00 00 00 00 00 F0 3F");
    expected.insert(expected.end(), one.begin(), one.end());
    ASSERT_EQ(test::to_hex(wire), test::to_hex(expected));

    input_span in = span_of(wire);
    std::uint16_t u16 = 0;
    std::uint64_t u64 = 0;
    zdr::id back;
    double d = 0;
    ASSERT_FALSE(read_u16(in, u16));
    ASSERT_FALSE(read_fixed_u64(in, u64));
    ASSERT_FALSE(read_id256(in, back));
    ASSERT_FALSE(read_double(in, d));
    EXPECT_EQ(u16, 0x0B14);
    EXPECT_EQ(u64, 0x1122334455667788ull);
    EXPECT_EQ(back, id);
    EXPECT_EQ(d, 1.0);

    // Short inputs consume nothing.
    for (std::size_t n : {0u, 1u, 7u, 31u}) {
        input_span cut{wire.data() + 2, n};
        std::uint64_t x = 0;
        zdr::id y;
        if (n < 8) {
            EXPECT_EQ(read_fixed_u64(cut, x), error::unexpected_eof);
        }
        EXPECT_EQ(read_id256(cut, y), error::unexpected_eof);
        EXPECT_EQ(cut.size, n);
    }
    input_span one_byte{wire.data(), 1};
    EXPECT_EQ(read_u16(one_byte, u16), error::unexpected_eof);
    EXPECT_EQ(one_byte.size, 1u);
}

TEST(Primitives, StringsAndSpans)
{
    EXPECT_EQ(encode([](auto& w) { write_string(w, ""); }), hex("00"));
    EXPECT_EQ(encode([](auto& w) { write_string(w, "abc"); }), hex("03 61 62 63"));

    const bytes wire = hex("03 61 62 63 05 78");
    input_span in = span_of(wire);
    std::string s;
    ASSERT_FALSE(read_string(in, s));
    EXPECT_EQ(s, "abc");
    // Length 5 with one byte behind it: error 2, the length stays consumed.
    byte_span view;
    EXPECT_EQ(read_span(in, view), error::unexpected_eof);
    EXPECT_EQ(in.size, 1u);

    const bytes shorts = hex("03 00 61 62 63 04 00 61");
    input_span sin = span_of(shorts);
    ASSERT_FALSE(read_short_string(sin, s));
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(read_short_string(sin, s), error::unexpected_eof);
}

TEST(Primitives, ScalarArraysAreOneBlock)
{
    const std::int64_t values[] = {1, -1, 0x0102030405060708};
    const bytes wire = encode([&](auto& w) { write_scalar_array(w, std::span<const std::int64_t>{values}); });
    EXPECT_EQ(test::to_hex(wire), "03 01 00 00 00 00 00 00 00 FF FF FF FF FF FF FF FF 08 07 06 05 04 03 02 01");
}

TEST(Primitives, AddressesAndEndpoints)
{
    namespace ip = boost::asio::ip;
    const ip::tcp::endpoint v4{ip::make_address("127.0.0.1"), 2836};
    const bytes wire4 = encode([&](auto& w) { write_endpoint(w, v4); });
    EXPECT_EQ(test::to_hex(wire4), "80 01 00 00 7F 14 0B");

    const ip::tcp::endpoint v6{ip::make_address("2001:db8::1"), 80};
    const bytes wire6 = encode([&](auto& w) { write_endpoint(w, v6); });
    EXPECT_EQ(test::to_hex(wire6), "04 20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01 50 00");

    for (const auto& [wire, expected] : {std::pair{wire4, v4}, std::pair{wire6, v6}}) {
        input_span in = span_of(wire);
        ip::tcp::endpoint back;
        ASSERT_FALSE(read_endpoint(in, back));
        EXPECT_EQ(back, expected);
        EXPECT_EQ(in.size, 0u);
        for (std::size_t n = 0; n < wire.size(); ++n) {
            input_span cut{wire.data(), n};
            ip::tcp::endpoint untouched;
            EXPECT_EQ(read_endpoint(cut, untouched), error::unexpected_eof) << n;
            EXPECT_EQ(untouched, ip::tcp::endpoint{});
        }
    }
    const bytes bad = hex("01 01 00 00 7F 14 0B");
    input_span in = span_of(bad);
    ip::tcp::endpoint e;
    EXPECT_EQ(read_endpoint(in, e), error::unexpected_byte);
}

} // namespace
} // namespace zdr::serialization

#include "zdr/serialization/containers.hpp"
#include "zdr/serialization/time_values.hpp"

namespace zdr::serialization {
namespace {

TEST(TimeValues, VarintFixedAndArrayForms)
{
    const zdr::timespec t{-2, 999'999'999};
    const bytes varint_form = test::encode([&](auto& w) { write_timespec(w, t); });
    EXPECT_EQ(test::to_hex(varint_form), "FE FF FF FF FF FF FF FF FF 01 FF 93 EB DC 03");
    input_span in = span_of(varint_form);
    zdr::timespec back;
    ASSERT_FALSE(read_timespec(in, back));
    EXPECT_EQ(back, t);

    const zdr::timespec points[] = {{1, 2}, t};
    const bytes array = test::encode([&](auto& w) { write_timespec_array(w, std::span<const zdr::timespec>{points}); });
    ASSERT_EQ(array.size(), 1u + 32u);
    input_span ain = span_of(array);
    std::vector<zdr::timespec> read_back;
    ASSERT_FALSE(read_raw_array(ain, read_back));
    EXPECT_EQ(read_back, (std::vector<zdr::timespec>{points[0], points[1]}));

    input_span fixed{array.data() + 1, 16};
    ASSERT_FALSE(read_fixed_timespec(fixed, back));
    EXPECT_EQ(back, points[0]);
    input_span short_fixed{array.data() + 1, 15};
    EXPECT_EQ(read_fixed_timespec(short_fixed, back), error::unexpected_eof);
    EXPECT_EQ(short_fixed.size, 15u);
}

TEST(TimeValues, DurationIsFiveSignedVarints)
{
    const zdr::time::duration d{1, -1, 7, {3600, 5}};
    const bytes wire = test::encode([&](auto& w) { write_duration(w, d); });
    EXPECT_EQ(test::to_hex(wire), "01 FF FF FF FF FF FF FF FF FF 01 07 90 1C 05");
    input_span in = span_of(wire);
    zdr::time::duration back;
    ASSERT_FALSE(read_duration(in, back));
    EXPECT_EQ(back, d);
    for (std::size_t n = 0; n < wire.size(); ++n) {
        input_span cut{wire.data(), n};
        EXPECT_EQ(read_duration(cut, back), error::unexpected_eof) << n;
    }
}

} // namespace
} // namespace zdr::serialization
