// Table descriptions in their four layouts.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "zdr/client/requests/table_description.hpp"
#include "zdr/util/error_categories.hpp"

namespace {

using namespace zdr;
using bytes = std::vector<std::uint8_t>;

// Put in front of a description, this run says that a layout number follows. Content that doesn't
// start with it is read as layout 0.
const bytes marker{0x94, 0xF6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};

// Puts the marker and the layout number, as two bytes with the low one first, before a body.
// Passing a number the reader doesn't know is how the refusals below are made.
bytes prefixed(std::uint16_t layout, const bytes& body)
{
    bytes out = marker;
    out.push_back(static_cast<std::uint8_t>(layout));
    out.push_back(static_cast<std::uint8_t>(layout >> 8));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The reader gets a view of the vector, and the names in the description point into it. Callers
// that look at names afterwards need a vector that is still alive, not a temporary.
serialization::error_code read(const bytes& b, client::table_description& d)
{
    return client::read_table_description(serialization::input_span{b.data(), b.size()}, d);
}

std::string text(zdr::slice s) { return std::string{s.as_string_view()}; }

// header1 7, header2 8, two columns "a" (type 0, field 1) and "b" (type 2, field 2)
const bytes layout0_body{0x07, 0x08, 0x02, 0x01, 'a', 0x00, 0x01, 0x01, 'b', 0x02, 0x02};

TEST(TableDescription, Layout0WithAndWithoutPrefix)
{
    // The braced list lives until the loop ends, so the names read from each content stay valid
    // for the checks in the body.
    for (const bytes& content : {layout0_body, prefixed(0, layout0_body)}) {
        client::table_description d;
        // Layout 0 has no third header. The planted 99 shows that the reader sets the field to 0
        // and doesn't leave an old value in a description that is used again.
        d.header3 = 99;
        ASSERT_FALSE(read(content, d));
        EXPECT_EQ(d.header1, 7u);
        EXPECT_EQ(d.header2, 8u);
        EXPECT_EQ(d.header3, 0u);
        // This isn't the number in the prefix: layout 0 reports 1 here, with or without the
        // marker.
        EXPECT_EQ(d.layout_number, 1u);
        EXPECT_FALSE(d.extension.has_value());
        ASSERT_EQ(d.columns.size(), 2u);
        EXPECT_EQ(text(d.columns[1].name), "b");
        EXPECT_EQ(d.columns[1].type, 2);
        EXPECT_EQ(d.columns[1].field, 2u);
        EXPECT_TRUE(d.columns[1].symbol_table.empty());
    }
}

// A column of type 5 needs the name of its symbol table, and a layout 0 column ends after type and
// field. The reader throws in this case, where other bad input comes back as an error code.
TEST(TableDescription, Layout0SymbolColumnIsRefused)
{
    const bytes body{0x01, 0x02, 0x01, 0x01, 's', 0x05, 0x00};
    client::table_description d;
    EXPECT_THROW((void)read(body, d), std::runtime_error);
}

TEST(TableDescription, Layouts1To3)
{
    // One column: count 1, the name "sym" with its length 3, type 5, field 4, then the symbol
    // table "st" with its length 2. Layouts 1 to 3 carry this last string, which layout 0 lacks.
    const bytes columns{0x01, 0x03, 's', 'y', 'm', 0x05, 0x04, 0x02, 's', 't'};
    {
        bytes body{0x01, 0x02};
        body.insert(body.end(), columns.begin(), columns.end());
        // The description's names are views of its input: the input outlives them.
        const bytes content = prefixed(1, body);
        client::table_description d;
        ASSERT_FALSE(read(content, d));
        EXPECT_EQ(d.layout_number, 1u);
        ASSERT_EQ(d.columns.size(), 1u);
        EXPECT_EQ(text(d.columns[0].symbol_table), "st");
    }
    {
        bytes body{0x01, 0x02, 0x03};
        body.insert(body.end(), columns.begin(), columns.end());
        body.push_back(0x04); // no extension
        const bytes content = prefixed(2, body);
        client::table_description d;
        ASSERT_FALSE(read(content, d));
        EXPECT_EQ(d.header3, 3u);
        EXPECT_EQ(d.layout_number, 1u);
        EXPECT_FALSE(d.extension);
    }
    // Extension: numbers 5, 6; values [0x0102]; durations: count 60, interval
    // (1 y, 2 m, 3 d, 4 s, 5 ns); one column; one extended column.
    bytes extension{0x80, 0x05, 0x06, 0x01, 0x02, 0x01, 0,    0,    0,    0,
                    0,    0,    0x00, 0x3C, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05};
    // The same column bytes serve twice: first as the plain list, then as the extended list. The
    // two bytes after them, 9 and 10, are the extra byte and the extra number of the one extended
    // column.
    extension.insert(extension.end(), columns.begin(), columns.end());
    extension.insert(extension.end(), columns.begin(), columns.end());
    extension.push_back(0x09);
    extension.push_back(0x0A);
    {
        bytes body{0x01, 0x02, 0x03};
        body.insert(body.end(), columns.begin(), columns.end());
        body.insert(body.end(), extension.begin(), extension.end());
        const bytes content = prefixed(2, body);
        client::table_description d;
        ASSERT_FALSE(read(content, d));
        // Layout 2 has no number of its own to report. The result follows from the extension: 2
        // when it is present, 1 when it is missing as in the block above.
        EXPECT_EQ(d.layout_number, 2u);
        ASSERT_TRUE(d.extension);
        EXPECT_EQ(d.extension->first, 5u);
        EXPECT_EQ(d.extension->values.size(), 1u);
        // Values are eight bytes each, low byte first, so 02 01 and six zeros read as 0x0102. They
        // aren't written in seven-bit groups like the counts around them.
        EXPECT_EQ(d.extension->values[0], 0x0102u);
        ASSERT_TRUE(d.extension->first_duration);
        // A byte before each duration selects its form: 0 for a count (0x3C is 60), 1 for an
        // interval of five numbers.
        EXPECT_EQ(std::get<0>(*d.extension->first_duration), 60u);
        EXPECT_EQ(std::get<1>(*d.extension->second_duration), (client::description_interval{1, 2, 3, 4, 5}));
        ASSERT_EQ(d.extension->extended_columns.size(), 1u);
        EXPECT_EQ(d.extension->extended_columns[0].extra_byte, 9);
        EXPECT_EQ(d.extension->extended_columns[0].extra_number, 10u);

        // Layout 3 is the layout 2 body with one more number at its end, and that number is
        // reported as it stands.
        body.push_back(0x07);
        const bytes content3 = prefixed(3, body);
        client::table_description d3;
        ASSERT_FALSE(read(content3, d3));
        EXPECT_EQ(d3.layout_number, 7u);
    }
}

TEST(TableDescription, Refusals)
{
    // The same description takes all the failing reads in turn, so each check also depends on what
    // the read before it left behind.
    client::table_description d;
    EXPECT_EQ(read(prefixed(4, layout0_body), d), serialization::error::unsupported_type);
    EXPECT_EQ(d.columns.size(), 0u);

    // Count 25 with 2 bytes left fails before any entry; 20 passes the count
    // test and fails on the entries.
    EXPECT_EQ(read(bytes{0x01, 0x02, 0x19, 0x01, 'a'}, d), serialization::error::unexpected_eof);
    EXPECT_TRUE(d.columns.empty());
    EXPECT_EQ(read(bytes{0x01, 0x02, 0x14, 0x01, 'a'}, d), serialization::error::unexpected_eof);
    // The columns were sized to 20 before the first entry failed. After an error the description
    // can hold entries that were never filled, so it must not be used.
    EXPECT_EQ(d.columns.size(), 20u);

    // Three headers, no columns, an extension with the numbers 5 and 6 and no values, then 2 as
    // the form of the first duration. Only 0 and 1 are forms, as in the extension above.
    const bytes bad_duration{0x01, 0x02, 0x03, 0x00, 0x80, 0x05, 0x06, 0x00, 0x02};
    EXPECT_EQ(read(prefixed(2, bad_duration), d), serialization::error::inconsistent_result);
}

} // namespace
