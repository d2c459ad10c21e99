#include "zdr/util/kernel_types.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using zdr::kernel::column_type;
using zdr::kernel::column_type_name;
using zdr::kernel::column_type_word;

TEST(KernelTypes, ColumnTypeNamesAndWords)
{
    struct row {
        std::int64_t code;
        std::string_view name;
        std::string_view word;
    };
    // The column type codes as the nodes store them.
    const row rows[] = {
        {0, "double", "DOUBLE"},       {1, "blob", "BLOB"},     {2, "int64", "INT64"},
        {3, "timestamp", "TIMESTAMP"}, {4, "string", "STRING"}, {5, "symbol", "SYMBOL"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(column_type_name(r.code), r.name) << r.code;
        EXPECT_EQ(column_type_word(r.code), r.word) << r.code;
        EXPECT_EQ(column_type_name(r.code)->data()[r.name.size()], '\0') << r.code;
    }
    EXPECT_EQ(column_type_name(column_type::symbol), "symbol");
    EXPECT_EQ(column_type_word(column_type::timestamp), "TIMESTAMP");
}

TEST(KernelTypes, NoTextForOtherCodes)
{
    for (const std::int64_t code :
         {std::int64_t{-1}, std::int64_t{6}, std::int64_t{255}, std::numeric_limits<std::int64_t>::min(),
          std::numeric_limits<std::int64_t>::max()}) {
        EXPECT_EQ(column_type_name(code), std::nullopt) << code;
        EXPECT_EQ(column_type_word(code), std::nullopt) << code;
    }
    EXPECT_EQ(column_type_name(static_cast<std::uint8_t>(255)), std::nullopt);
}

} // namespace
