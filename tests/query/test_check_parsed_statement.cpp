// The checks after a parse: SHARD_SIZE and window sizes that do not fit in
// signed 64-bit nanoseconds.
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "zdr/query/check_parsed_statement.hpp"
#include "zdr/util/error_categories.hpp"

namespace {

using namespace zdr::query;
using namespace zdr::query::grammar;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

zdr::time::duration years(std::int32_t n)
{
    zdr::time::duration d;
    d.years = n;
    return d;
}

std::string check(const ast::parsed_statement& statement, int expected_value)
{
    std::string message;
    const auto code = check_parsed_statement(statement, message);
    EXPECT_EQ(code.value(), expected_value) << message;
    if (expected_value != 0) {
        EXPECT_EQ(code.category(), query_category());
    }
    return message;
}

TEST(CheckParsedStatement, ShardSizeMustFitInNanoseconds)
{
    struct row {
        std::int64_t ms;
        bool passes;
    };
    const row rows[] = {
        {0, true},
        {86'400'000, true},
        {9'223'372'036'854, true},
        {9'223'372'036'855, false},
        {int64_max, true}, // INFINITE
        {int64_max - 1, false},
        {-1, false},
        {std::numeric_limits<std::int64_t>::min(), false},
        {std::int64_t{1} << 58, false}, // the product wraps to exactly 0
    };
    for (const auto& r : rows) {
        ast::parsed_create_table record;
        record.shard_size = std::chrono::milliseconds{r.ms};
        const auto message = check(record, r.passes ? 0 : 5);
        EXPECT_EQ(message, r.passes ? "" : "SHARD_SIZE overflow") << r.ms;
    }
}

TEST(CheckParsedStatement, WindowAndHopSizes)
{
    zdr::time::duration infinite;
    infinite.exact = zdr::timespec{int64_max, 999'999'999};

    ast::parsed_create_aggregated_table record;
    record.window_size = years(200);
    check(record, 0);

    record.window_size = years(300);
    EXPECT_EQ(check(record, 5), "window size overflow");

    record.window_size = infinite;
    check(record, 0);

    record.window_size = years(1);
    record.hop_size = years(300);
    EXPECT_EQ(check(record, 5), "hop size overflow");

    record.window_size = years(300);
    EXPECT_EQ(check(record, 5), "window size overflow"); // the window is tested first

    record.window_size = std::uint64_t{std::numeric_limits<std::uint64_t>::max()};
    record.hop_size = std::uint64_t{1};
    check(record, 0); // row counts are never refused

    // 7,350 years wrap to 284,504 units of 54 s in 32 bits; counted exactly
    // they overflow.
    record.window_size = years(7'350);
    EXPECT_EQ(check(record, 5), "window size overflow");
}

TEST(CheckParsedStatement, OtherStatementsPass)
{
    check(ast::parsed_insert_table{}, 0);
    check(ast::parsed_select{}, 0);
    check(ast::parsed_drop_table{}, 0);
}

} // namespace
