// Record defaults and the positions of the parsed-statement variant.
#include <gtest/gtest.h>

#include "zdr/query/ast/parsed_statement.hpp"

namespace {

using namespace zdr::query::ast;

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
    EXPECT_EQ(import.format, (file_format_args{0, ',', '"', '\\', true}));
    EXPECT_EQ(import.deduplication, 0);
    EXPECT_EQ(import.push_mode, 2);
    EXPECT_FALSE(import.max_errors);

    EXPECT_TRUE(parsed_copy_select{}.overwrite);
    EXPECT_EQ(parsed_repair_table{}.index, 255);
    EXPECT_EQ(std::get<std::uint64_t>(parsed_create_aggregated_table{}.window_size), 0u);
    EXPECT_FALSE(parsed_alter_user{}.super_user);
    EXPECT_FALSE(parsed_create_user{}.uid);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(parsed_put{}.value));
    EXPECT_EQ(parsed_create_table::default_shard_size.count(), 86'400'000);
    EXPECT_EQ(parsed_create_table::infinite_shard_size.count(), 9'223'372'036'854'775'807);
}

} // namespace
