// The checks after a parse: SHARD_SIZE and window sizes that do not fit in
// signed 64-bit nanoseconds, and the three SELECT rules.
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "zdr/query/expression/factories.hpp"
#include "zdr/query/expression/makers.hpp"
#include "zdr/query/grammar/check_parsed_statement.hpp"
#include "zdr/util/error_categories.hpp"

namespace test_check_parsed_statement {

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

std::string check(ast::parsed_statement statement, int expected_value)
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

client_function item(expression value)
{
    client_function f;
    f.expression = std::move(value);
    return f;
}

ast::parsed_select select_of(std::vector<expression> items, bool with_table)
{
    ast::parsed_select s;
    for (auto& e : items) s.select_list.push_back(item(std::move(e)));
    if (with_table) s.from.tables.push_back(named_identifier(identifier("t"), ""));
    return s;
}

TEST(CheckParsedStatement, SelectWithoutFromOnlyReadsConstants)
{
    const expression api{identifier("$api_version")};
    const expression server{identifier("$server_version")};
    const expression price{identifier("price")};
    const expression max_api = make_aggregation(zdr::aggregation_type::max, api);
    const expression max_price = make_aggregation(zdr::aggregation_type::max, price);
    const expression one{std::int64_t{1}};

    check(select_of({api, server}, false), 0);
    check(select_of({max_api}, false), 0); // the aggregation kind is not looked at
    check(select_of({}, false), 0);
    check(select_of({one, expression(make_expression_plus_node(one, api))}, false), 0);
    EXPECT_EQ(check(select_of({api, price}, false), 1), "expected FROM");
    EXPECT_EQ(check(select_of({max_price}, false), 1), "expected FROM");
    EXPECT_EQ(check(select_of({expression(make_expression_plus_node(one, price))}, false), 1), "expected FROM");
    // The names without "$", a qualified one and $timestamp are columns.
    EXPECT_EQ(check(select_of({expression(identifier("api_version"))}, false), 1), "expected FROM");
    EXPECT_EQ(check(select_of({expression(identifier("t", "$api_version"))}, false), 1), "expected FROM");
    EXPECT_EQ(check(select_of({expression(identifier("$timestamp"))}, false), 1), "expected FROM");
    check(select_of({price}, true), 0);

    // INSERT ... SELECT goes through the same rules; INSERT alone passes.
    ast::parsed_insert_table insert;
    insert.select = select_of({price}, false);
    EXPECT_EQ(check(insert, 1), "expected FROM");
}

TEST(CheckParsedStatement, TimeRangesJoinTakesNoInRangeAndLendsItsRange)
{
    const zdr::time::interval june{{1'590'969'600, 0}, {1'591'056'000, 0}};
    ast::parsed_select s = select_of({expression(identifier("a"))}, true);
    s.from.type = join_type::asof_time_ranges;
    s.from.time_ranges.ranges = {june};
    s.from.time_ranges.months = {{std::chrono::March, std::chrono::May}};

    ast::parsed_statement statement{s};
    std::string message;
    ASSERT_FALSE(check_parsed_statement(statement, message).failed()) << message;
    const auto& checked = std::get<ast::parsed_select>(statement);
    EXPECT_EQ(checked.time_ranges.ranges, (zdr::time::interval_list{june}));
    EXPECT_EQ(checked.time_ranges.months, s.from.time_ranges.months);

    s.time_ranges.ranges = {june}; // an IN RANGE of its own
    EXPECT_EQ(check(s, 5), "Cannot specify IN RANGE with ASOF JOIN RANGE.");
    s.time_ranges = default_select_time_ranges();
    s.time_ranges.datepart = {zdr::time::datepart::year, zdr::time::relationship::equal, 2020};
    EXPECT_EQ(check(s, 5), "Cannot specify IN RANGE with ASOF JOIN RANGE.");
}

TEST(CheckParsedStatement, InterpolateNeedsGroupBy)
{
    ast::parsed_select s = select_of({expression(identifier("a"))}, true);
    s.interpolation = interpolation_clause{};
    EXPECT_EQ(check(s, 1), "Unexpected INTERPOLATE clause.");
    s.group_by.push_back(zdr::time::duration{0, 0, 1, {}});
    check(s, 0);
}

TEST(CheckParsedStatement, OtherStatementsPass)
{
    check(ast::parsed_insert_table{}, 0);
    check(ast::parsed_select{}, 0);
    check(ast::parsed_drop_table{}, 0);
}

} // namespace

} // namespace test_check_parsed_statement
