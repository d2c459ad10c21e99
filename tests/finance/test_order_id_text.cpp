// Order ids read from their text: the exchange's 36-character form directly,
// every other form as the general UUID parser reads it.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>

#include "zdr/finance/crypto/coinbase/execution_engine.hpp"

namespace test_order_id_text {

namespace {

using zdr::finance::coinbase::order_id;
using zdr::finance::coinbase::parse_order_id;
using zdr::finance::coinbase::read_order_id;

using bytes = std::array<std::uint8_t, 16>;

// Copies the id into a std::array, so that it compares directly with the tables below.
bytes bytes_of(const order_id& id)
{
    bytes out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = id.data[i];
    return out;
}

// Bytes written out by hand from the hexadecimal digits.
constexpr bytes counting{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                         0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
// Each pair of digits is one byte in text order, so d50ec984 starts d5, 0e, c9, 84 on any machine,
// whatever its byte order.
constexpr bytes recorded{0xd5, 0x0e, 0xc9, 0x84, 0x77, 0xa8, 0x46, 0x0a,
                         0xb9, 0x58, 0x66, 0xf1, 0x14, 0xb0, 0xde, 0x9b};

struct row {
    std::string_view text;
    bytes expected;
};

// Upper and lower case digits share one expected value, and so do the dashed, braced and dashless
// forms.
constexpr row ids[] = {
    {"01234567-89ab-cdef-0123-456789abcdef", counting},   {"01234567-89AB-CDEF-0123-456789ABCDEF", counting},
    {"{01234567-89ab-cdef-0123-456789abcdef}", counting}, // braces: the general parser
    {"0123456789abcdef0123456789abcdef", counting},       // no dashes: the general parser
    {"d50ec984-77a8-460a-b958-66f114b0de9b", recorded},   {"00000000-0000-0000-0000-000000000000", bytes{}},
};

// Most entries are a valid id with one flaw: a wrong character, a lone brace, or a length of 35 or
// 37. 'g' and ':' directly follow 'f' and '9' in ASCII, which catches a range check that is one
// too wide. The \xff byte is negative where char is signed, which matters if it indexes a table.
// Its literal is split because a hex escape would otherwise swallow the digits after it.
constexpr std::string_view no_ids[] = {"01234567-89ab-cdef-0123-456789abcdeg",
                                       "01234567-89ab-cdef-0123+456789abcdef",
                                       "01234567-89ab-cdef-0123-456789abcde",
                                       "",
                                       "not an id",
                                       "g1234567-89ab-cdef-0123-456789abcdef",
                                       "0123456:-89ab-cdef-0123-456789abcdef",
                                       "01234567-89ab-cdef-0123-45678\xff"
                                       "abcdef",
                                       "01234567-89ab-cdef-0123-4567 9abcdef",
                                       "{01234567-89ab-cdef-0123-456789abcdef",
                                       "01234567-89ab-cdef-0123-456789abcdef}",
                                       "01234567-89ab-cdef-0123-456789abcdef0",
                                       "0123456789abcdef-0123456789abcdef"};

TEST(OrderIdText, FormsReadToTheirBytes)
{
    for (const row& r : ids) EXPECT_EQ(bytes_of(parse_order_id(r.text)), r.expected) << r.text;
}

TEST(OrderIdText, TextsThatAreNoIdThrowAsTheGeneralParserDoes)
{
    for (std::string_view text : no_ids) EXPECT_THROW((void)parse_order_id(text), std::runtime_error) << text;
}

// The reading the order-table reader does: the same bytes, and a mark in
// place of the exception, whose words the replay's error repeats.
TEST(OrderIdText, ReadingWithoutExceptionAgreesWithTheParser)
{
    for (const row& r : ids) {
        const zdr::finance::order_id_bytes read = read_order_id(r.text);
        // The flag is checked apart from the bytes, since the bytes alone do not say whether the
        // reading succeeded.
        EXPECT_TRUE(read.valid) << r.text;
        EXPECT_EQ(read.bytes, r.expected) << r.text;
    }
    for (std::string_view text : no_ids) {
        EXPECT_FALSE(read_order_id(text).valid) << text;
        try {
            (void)parse_order_id(text);
            // Reached only when nothing was thrown. An exception of another type escapes the catch
            // and fails the test as well.
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "invalid uuid string") << text;
        }
    }
    // Code that sees only the cleared flag can report the failure with this constant, so it has to
    // match the parser's message word for word.
    EXPECT_STREQ(zdr::finance::coinbase::invalid_order_id_message, "invalid uuid string");
}

} // namespace

} // namespace test_order_id_text
