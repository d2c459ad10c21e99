// SHOW DISK_USAGE ON, SHOW GRANTS ON, SHOW TABLE and SHOW TABLES: records
// and syntax errors (label, line and caret).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/statements/statement_test_support.hpp"

namespace test_show_statements {

namespace {

using namespace zdr::query::ast;
using zdr::test::table_statements::expect_refused;
using zdr::test::table_statements::parse_as;
using zdr::test::table_statements::tables_text;

const std::string show = "DISK_USAGE ON, GRANTS ON, TABLE or TABLES, USER, USERS or USER_PROPERTY";
const std::string from = "table_name or FIND(...), ...";
const std::string end = "end of input and ';'";

TEST(ShowStatements, TablesLimit)
{
    struct row {
        std::string text;
        std::uint64_t max_count;
    };
    const std::vector<row> rows = {
        {"SHOW TABLES", 0},
        {"show tables limit 10", 10},
        {"SHOW TABLES LIMIT 0", 0},
        {"SHOW TABLES LIMIT 007", 7},
        {"SHOW TABLES LIMIT 18446744073709551615", 18446744073709551615u},
        {"  Show\tTables\nLimit   3 ;", 3},
    };
    for (const auto& r : rows) EXPECT_EQ(parse_as<parsed_show_tables>(r.text).max_count, r.max_count) << r.text;
}

TEST(ShowStatements, TablesNamed)
{
    EXPECT_EQ(tables_text(parse_as<parsed_show_table>("SHOW TABLE t1, t2").tables), "t1, t2");
    EXPECT_EQ(tables_text(parse_as<parsed_show_table>("show table \"my t\" AS x, FIND(TAG='a')").tables),
              "my t AS x, FIND");
    EXPECT_EQ(tables_text(parse_as<parsed_show_grants>("show grants on t1").tables), "t1");
    EXPECT_EQ(tables_text(parse_as<parsed_show_grants>("SHOW GRANTS ON a,b").tables), "a, b");
    EXPECT_EQ(tables_text(parse_as<parsed_show_disk_usage>("Show Disk_Usage On t1").tables), "t1");
    EXPECT_EQ(tables_text(parse_as<parsed_show_disk_usage>("SHOW DISK_USAGE ON FIND(TAG='x'), t").tables), "FIND, t");
}

TEST(ShowStatements, SyntaxErrors)
{
    const std::vector<zdr::test::table_statements::refusal> rows = {
        {"SHOW TABLES LIMIT 18446744073709551616", "max_count", 18},
        {"SHOW TABLES LIMIT", "max_count", 17},
        {"SHOW TABLES LIMIT -1", "max_count", 18},
        {"SHOW TABLES LIMIT +1", "max_count", 18},
        {"SHOW TABLES LIMIT x", "max_count", 18},
        // The number ends at the first non-digit; the rest is left over.
        {"SHOW TABLES LIMIT 10abc", end, 20},
        {"SHOW TABLES xyz", end, 12},
        {"SHOW TABLES LIMITS 5", end, 12},
        {"SHOW TABLE", from, 10},
        {"SHOW TABLE ,", from, 11},
        {"SHOW TABLE t,", end, 12},
        {"SHOW GRANTS ON", from, 14},
        // A missing ON is reported right after the second word.
        {"SHOW DISK_USAGE t1", show, 15},
        {"SHOW GRANTS  t1", show, 11},
        {"SHOW GRANTS ONt", show, 11},
        // No second word as a whole word: the family label at the start.
        {"SHOW DISK_USAGEON t1", show, 0},
        {"SHOW", show, 0},
        {"  SHOW FOO", show, 2},
        {"SHOW TABLESX", show, 0},
    };
    for (const auto& r : rows) expect_refused(r);
    // SHOW must be a whole word too: only the statement list remains.
    const auto p = zdr::test::table_statements::parse_statement("SHOWTABLES");
    EXPECT_TRUE(p.code.failed());
    EXPECT_TRUE(p.message.starts_with("At line 1: expected ALTER TABLE, ANALYZE, COPY")) << p.message;
    EXPECT_TRUE(p.message.ends_with(", SHOW USER_PROPERTY.\nSHOWTABLES\n^")) << p.message;
}

TEST(ShowStatements, ErrorOnALaterLine)
{
    const auto p = zdr::test::table_statements::parse_statement("SHOW TABLES\nLIMIT\n  oops");
    EXPECT_TRUE(p.code.failed());
    EXPECT_EQ(p.message, zdr::test::table_statements::syntax_error(3, "max_count", "  oops", 2));
}

} // namespace

} // namespace test_show_statements
