// Record defaults and the positions of the parsed-statement variant.
#include <gtest/gtest.h>

#include "zdr/query/ast/parsed_statement.hpp"

namespace test_statement_records {

namespace {

using namespace zdr::query::ast;

// The numeric positions are pinned as well as the names, so adding an alternative before an
// existing one, or reordering them, shows up here.
TEST(ParsedStatement, PositionsAndNames)
{
    const parsed_statement empty;
    EXPECT_EQ(empty.index(), 0u); // an empty ALTER TABLE until a parse fills it
    EXPECT_EQ(statement_kind_name(empty), "alter_table");
    EXPECT_EQ(statement_kind_name(parsed_statement{parsed_create_table{}}), "create_table");
    EXPECT_EQ(statement_kind_name(parsed_statement{parsed_show_users{}}), "show_users");
    EXPECT_EQ(statement_kind_name(parsed_statement{parsed_update{}}), "update");
    EXPECT_EQ(parsed_statement{parsed_slippage{}}.index(), 31u);
}

TEST(StatementRecords, Defaults)
{
    const parsed_import_table import;
    EXPECT_EQ(import.format, (file_format_args{file_kind::csv, ',', '"', '\\', true}));
    EXPECT_EQ(import.deduplication, 0);
    EXPECT_EQ(import.push_mode, 2);
    EXPECT_FALSE(import.max_errors);

    EXPECT_TRUE(parsed_copy_select{}.overwrite);
    EXPECT_EQ(parsed_repair_table{}.index, 255);
    // std::get throws if another alternative is held, so this checks the default's type as well as
    // its value.
    EXPECT_EQ(std::get<std::uint64_t>(parsed_create_aggregated_table{}.window_size), 0u);
    EXPECT_FALSE(parsed_alter_user{}.superuser);
    EXPECT_FALSE(parsed_create_user{}.uid);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(parsed_put{}.value));
    // One day in milliseconds: 24 * 60 * 60 * 1000.
    EXPECT_EQ(parsed_create_table::default_shard_size.count(), 86'400'000);
    // The largest signed 64-bit value, so adding any positive amount to this count overflows.
    EXPECT_EQ(parsed_create_table::infinite_shard_size.count(), 9'223'372'036'854'775'807);

    // Without WHERE every row of the range is meant: the condition is TRUE.
    const zdr::query::conditional_expression always{true};
    EXPECT_EQ(parsed_delete{}.condition, always);
    EXPECT_EQ(parsed_update{}.condition, always);
    EXPECT_TRUE(parsed_update{}.assignments.empty());
    EXPECT_TRUE(parsed_delete{}.tables.empty());
    EXPECT_TRUE(parsed_grant{}.tables.empty());
    EXPECT_TRUE(parsed_insert_table{}.rows.empty());

    // Without IN: 1970-01-01 to 5000-01-01 (95,617,584,000 s), no calendar
    // filter.
    const zdr::time::interval_list whole{{zdr::timespec{0, 0}, zdr::timespec{95'617'584'000, 0}}};
    // Each of the five records is checked by itself, as a different default in one would change
    // which rows that statement covers when IN is left out.
    EXPECT_EQ(parsed_delete{}.time_ranges.ranges, whole);
    EXPECT_EQ(parsed_update{}.time_ranges.ranges, whole);
    EXPECT_EQ(parsed_trim{}.time_ranges.ranges, whole);
    EXPECT_EQ(parsed_analyze{}.time_ranges.ranges, whole);
    EXPECT_EQ(parsed_repair_table{}.time_ranges.ranges, whole);
    EXPECT_TRUE(parsed_delete{}.time_ranges.months.empty());
}

// Code that switches on index() depends on these positions.
TEST(StatementRecords, TableSourcesKeepTheirAlternativeOrder)
{
    using zdr::query::table_source;
    EXPECT_EQ(table_source{zdr::query::named_identifier{}}.index(), 0u);
    EXPECT_EQ(table_source{zdr::query::find_request{}}.index(), 1u);
    EXPECT_EQ(table_source{zdr::query::as_tables_request{}}.index(), 2u);
    // With a two-part name, the first part lands in table_name and the second in column_name. For
    // db.t the table t is therefore found in column_name.
    const zdr::query::named_identifier aliased(zdr::query::identifier("db", "t"), "x");
    EXPECT_EQ(aliased.alias, "x");
    EXPECT_EQ(aliased.name.table_name, "db");
    EXPECT_EQ(aliased.name.column_name, "t");
}

} // namespace

} // namespace test_statement_records
