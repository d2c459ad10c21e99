// The result type a table column reads as, by its stored type code.
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "zdr/query_results/column/result_rules.hpp"

namespace {

using zdr::query::result_type;
using zdr::query::result_type_of_column;
using zdr::query::symbols_read_as;

TEST(ResultRules, ResultTypeOfEachColumnType)
{
    // Stored codes: 0 double, 1 blob, 2 int64, 3 timestamp, 4 string,
    // 5 symbol; result codes: 0 double, 1 blob, 2 int64, 3 timestamp,
    // 5 string.
    const struct {
        std::int64_t type;
        symbols_read_as symbols;
        std::optional<std::int32_t> result;
    } cases[] = {
        {0, symbols_read_as::text, 0},    {1, symbols_read_as::text, 1},  {2, symbols_read_as::code, 2},
        {3, symbols_read_as::text, 3},    {4, symbols_read_as::code, 5},  {5, symbols_read_as::text, 5},
        {5, symbols_read_as::code, 2},    {6, symbols_read_as::text, {}}, {-1, symbols_read_as::text, {}},
        {260, symbols_read_as::text, {}},
    };
    for (const auto& c : cases) {
        const auto code = [](result_type t) { return static_cast<std::int32_t>(t); };
        EXPECT_EQ(result_type_of_column(c.type, c.symbols).transform(code), c.result) << c.type;
    }
    EXPECT_EQ(result_type_of_column(zdr::kernel::column_type::symbol, symbols_read_as::code), result_type::int64);
}

} // namespace
