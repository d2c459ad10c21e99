// Column references read from their binary form: bytes written by hand from
// the layout (varint-length strings, the optional 0xFF 0xFE path).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/analysis/column_reference_decoding.hpp"

namespace test_column_reference_decoding {

namespace {

using zdr::query::identifier;
using zdr::query::read_column_reference;
using bytes = std::vector<std::uint8_t>;

struct decoded {
    bool ok = false;
    identifier column;
    std::size_t left = 0;
};

decoded decode(const bytes& in)
{
    zdr::serialization::input_span span{in.data(), in.size()};
    decoded out;
    out.ok = !read_column_reference(span, out.column);
    out.left = span.size;
    return out;
}

TEST(ColumnReferenceDecoding, Forms)
{
    // t.price, then three bytes of the next field: no path is taken.
    decoded d = decode({1, 't', 5, 'p', 'r', 'i', 'c', 'e', 0xFF, 0xFE, 0});
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.column, (identifier{"t", "price"}));
    EXPECT_EQ(d.column.table_id, zdr::id_of_name("t"));
    EXPECT_EQ(d.left, 3u);

    // Unqualified doc with the path ->'a'->2: key step, index step.
    d = decode({0, 3, 'd', 'o', 'c', 0xFF, 0xFE, 2, 0, 1, 'a', 1, 2, 0, 0, 0, 9});
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.column.table_name.empty());
    EXPECT_TRUE(d.column.table_id.is_zero());
    EXPECT_EQ(d.column.column_name, "doc");
    EXPECT_EQ(d.column.path, (zdr::query::json_path{std::string{"a"}, std::int32_t{2}}));
    EXPECT_EQ(d.left, 1u);

    // A negative index.
    d = decode({0, 1, 'x', 0xFF, 0xFE, 1, 1, 0xFE, 0xFF, 0xFF, 0xFF});
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.column.path, (zdr::query::json_path{std::int32_t{-2}}));
}

TEST(ColumnReferenceDecoding, RefusedInputs)
{
    const std::vector<bytes> refused = {
        {},                                      // no table name
        {3, 't'},                                // table name cut short
        {0},                                     // no column name
        {0, 1, 'x', 0xFF, 0xFE, 100, 0, 1, 'a'}, // 100 steps for 3 bytes
        {0, 1, 'x', 0xFF, 0xFE, 1, 2, 0, 0, 0},  // undefined step kind 2
        {0, 1, 'x', 0xFF, 0xFE, 1, 1, 0, 0},     // index cut short
        {0, 1, 'x', 0xFF, 0xFE, 2, 0, 1, 'a'},   // second step missing
    };
    for (const bytes& in : refused) EXPECT_FALSE(decode(in).ok) << in.size() << " bytes";
}

} // namespace

} // namespace test_column_reference_decoding
