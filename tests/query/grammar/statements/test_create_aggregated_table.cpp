// CREATE AGGREGATED TABLE: texts to records, the check of the window after
// the parse, and the label and caret of every refused text.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/query/grammar/statements/statement_test_support.hpp"
#include "tests/query/statement_text.hpp"

namespace test_create_aggregated_table {

namespace {

using zdr::query::ast::parsed_create_aggregated_table;
using zdr::query::ast::window_extent;
using zdr::test::table_statements::parse_as;

// Checks CREATE AGGREGATED TABLE at three points: the records of accepted texts, windows that
// parse but are then rejected for their extent, and syntax errors. An accepted record is compared
// as two strings, record_shape for the table, its options and its window, and functions_shape for
// the select list. Options that are not written show up in the first string with their defaults,
// so a row also catches a clause that changes a value it should leave alone. Refused windows need
// their own test because their message has no line and caret.
constexpr const char* columns_label = "(column_name column_type, ...)";
using zdr::test::table_statements::end_label;
using zdr::test::table_statements::ttl_label;

// Prints a window size or hop, which is either a number of rows or a duration. The "rows" prefix
// keeps the two apart: 100 rows reads "rows 100", one hour reads "dur(0,0,0,3600,0)". Anything
// else in the variant would make std::get throw and fail the test.
std::string extent_shape(const window_extent& extent)
{
    if (const auto* rows = std::get_if<std::uint64_t>(&extent)) return fmt::format("rows {}", *rows);
    return zdr::test::duration_shape(std::get<zdr::time::duration>(extent));
}

// Every member but the functions, one line.
std::string record_shape(const parsed_create_aggregated_table& r)
{
    std::vector<std::string> columns;
    for (const auto& c : r.columns) columns.push_back(c.name + ":" + zdr::test::column_type_text(c.type));
    return fmt::format("{} {} [{}] sample {} watermark {} tags [{}] ttl {} partition [{}] size {} hop {}",
                       r.if_not_exists, r.table_name, fmt::join(columns, " "), r.sample_size, r.watermark,
                       fmt::join(r.tags, " "), r.ttl, fmt::join(r.partition_columns, " "), extent_shape(r.window_size),
                       extent_shape(r.hop_size));
}

// The alias is printed only when there is one, so "total" and "sum(price) OVER $window AS s" stay
// distinguishable in the expected text.
std::string functions_shape(const parsed_create_aggregated_table& r)
{
    std::vector<std::string> out;
    for (const auto& f : r.functions)
        out.push_back(zdr::test::shape(f.value) + (f.name.empty() ? "" : " AS " + f.name));
    return fmt::format("{}", fmt::join(out, ", "));
}

TEST(CreateAggregatedTable, Records)
{
    struct row {
        std::string text;
        std::string record;
        std::string functions;
    };
    // These pieces keep the rows short: agg opens the statement, window closes it, and plain is
    // the tail of the expected record when tags, TTL and partition are left out. A tumbling window
    // has one extent, which the record holds as both size and hop, so plain names the hour twice.
    const std::string hour = "dur(0,0,0,3600,0)";
    const std::string agg = "CREATE AGGREGATED TABLE agg (x double) ";
    const std::string window = " TUMBLINGWINDOW(1h) AS SELECT x";
    const std::string plain = " tags [] ttl 0 partition [] size " + hour + " hop " + hour;
    // The defaults are a sample size of 1000 and a watermark of 0. Sample sizes cover the full
    // unsigned 64-bit range, up to 18446744073709551615, and leading zeros are dropped (007 is 7).
    // Watermark and TTL are whole seconds, cut toward zero: -1500ms gives -1, 1d 12h gives 129600.
    // Repeated tags are kept. "iffy" is a table name because IF counts only as a whole word.
    const std::vector<row> rows = {
        {"CREATE AGGREGATED TABLE agg (total double) TUMBLINGWINDOW(1h) AS SELECT total",
         "false agg [total:double] sample 1000 watermark 0" + plain, "total"},
        {"create aggregated table if not exists agg (total double, n int64) sample_size = 500 watermark 10s "
         "with tags = ['a', 'b'] ttl = 30d hoppingwindow(1h, 10min) as select total, n",
         "true agg [total:double n:int64] sample 500 watermark 10 tags [a b] ttl 2592000 partition [] size " + hour +
             " hop dur(0,0,0,600,0)",
         "total, n"},
        {agg + "SAMPLE_SIZE 0" + window, "false agg [x:double] sample 0 watermark 0" + plain, "x"},
        {agg + "SAMPLE_SIZE=007" + window, "false agg [x:double] sample 7 watermark 0" + plain, "x"},
        {agg + "SAMPLE_SIZE 18446744073709551615" + window,
         "false agg [x:double] sample 18446744073709551615 watermark 0" + plain, "x"},
        {agg + "WATERMARK = 1mon" + window, "false agg [x:double] sample 1000 watermark 2629746" + plain, "x"},
        {agg + "WATERMARK -1500ms" + window, "false agg [x:double] sample 1000 watermark -1" + plain, "x"},
        {agg + "WITH TAGS = []" + window, "false agg [x:double] sample 1000 watermark 0" + plain, "x"},
        {agg + "WITH TAGS = ['a', 'a'] TTL 1y" + window,
         "false agg [x:double] sample 1000 watermark 0 tags [a a] ttl 31556952 partition [] size " + hour + " hop " +
             hour,
         "x"},
        {agg + "TTL 1d 12h" + window,
         "false agg [x:double] sample 1000 watermark 0 tags [] ttl 129600 partition [] size " + hour + " hop " + hour,
         "x"},
        // AS and SELECT need no word boundary.
        {agg + "TUMBLINGWINDOW(1h) ASSELECT x;", "false agg [x:double] sample 1000 watermark 0" + plain, "x"},
        {"CREATE AGGREGATED TABLE iffy (x double)" + window, "false iffy [x:double] sample 1000 watermark 0" + plain,
         "x"},
        {agg + "HOPPINGWINDOW(PARTITION BY sym, 100, 10) AS SELECT sum(price) OVER $window AS s, sym",
         "false agg [x:double] sample 1000 watermark 0 tags [] ttl 0 partition [sym] size rows 100 hop rows 10",
         "aggregation{9}(price) AS s, sym"},
    };
    for (const auto& r : rows) {
        const auto record = parse_as<parsed_create_aggregated_table>(r.text);
        EXPECT_EQ(record_shape(record), r.record) << r.text;
        EXPECT_EQ(functions_shape(record), r.functions) << r.text;
    }
}

// Here the text is grammatical and the parse entry still fails, with code 5 and a plain message.
// expect_refused would not fit, since it compares with a report that has a line and a caret.
TEST(CreateAggregatedTable, WindowsTooLongOrNegativeAreRefusedAfterTheParse)
{
    // The loop variable is a std::string, not a const char*, so that it can be joined with the
    // literals around it.
    for (const std::string window : {"TUMBLINGWINDOW(-1h)", "HOPPINGWINDOW(1h, 300y)"}) {
        const std::string text = "CREATE AGGREGATED TABLE agg (x double) " + window + " AS SELECT x";
        const auto p = zdr::test::table_statements::parse_statement(text);
        EXPECT_EQ(p.code.value(), 5) << text;
        // The first letter tells the rows apart: the tumbling window fails on its size of -1h,
        // while the hopping window has a valid size of 1h and fails on its hop of 300y.
        EXPECT_EQ(p.message, window[0] == 'T' ? "window size overflow" : "hop size overflow") << text;
    }
}

TEST(CreateAggregatedTable, Refusals)
{
    // The clauses have a fixed order: sample size, watermark, tags, TTL, window. Once none of them
    // matches, the report names the TTL: "TTL" if none was written, as for SAMPLE_SIZES or a
    // missing window, and the duration label if one was, since "1d" could go on as "1d 12h". The
    // same holds when AS is missing behind the window (58 without a TTL, 65 with one). A sample
    // size takes no sign, and 18446744073709551616 is one past the largest accepted value.
    zdr::test::table_statements::expect_refusals({
        {"CREATE AGGREGATED agg (x double) TUMBLINGWINDOW(1h) AS SELECT x", "TABLE", 18},
        {"CREATE AGGREGATED TABLE IF EXISTS agg (x double) TUMBLINGWINDOW(1h) AS SELECT x", "NOT", 27},
        {"CREATE AGGREGATED TABLE IF NOT agg (x double) TUMBLINGWINDOW(1h) AS SELECT x", "EXISTS", 31},
        {"CREATE AGGREGATED TABLE if (x double) TUMBLINGWINDOW(1h) AS SELECT x", "NOT", 27},
        {"CREATE AGGREGATED TABLE (x double) TUMBLINGWINDOW(1h) AS SELECT x", "table_name", 24},
        {"CREATE AGGREGATED TABLE agg x double TUMBLINGWINDOW(1h) AS SELECT x", columns_label, 28},
        {"CREATE AGGREGATED TABLE agg () TUMBLINGWINDOW(1h) AS SELECT x", "column_name", 29},
        {"CREATE AGGREGATED TABLE agg (x double, ) TUMBLINGWINDOW(1h) AS SELECT x", "column_name", 39},
        {"CREATE AGGREGATED TABLE agg (x double TUMBLINGWINDOW(1h) AS SELECT x", "',' or ')'", 38},
        {"CREATE AGGREGATED TABLE agg (x double) SAMPLE_SIZE -1 TUMBLINGWINDOW(1h) AS SELECT x", "sample_size", 51},
        {"CREATE AGGREGATED TABLE agg (x double) SAMPLE_SIZE +5 TUMBLINGWINDOW(1h) AS SELECT x", "sample_size", 51},
        {"CREATE AGGREGATED TABLE agg (x double) SAMPLE_SIZE = x TUMBLINGWINDOW(1h) AS SELECT x", "sample_size", 53},
        {"CREATE AGGREGATED TABLE agg (x double) SAMPLE_SIZE 18446744073709551616 TUMBLINGWINDOW(1h) AS SELECT x",
         "sample_size", 51},
        // A clause the grammar does not know there is met by the window.
        {"CREATE AGGREGATED TABLE agg (x double) SAMPLE_SIZES 5 TUMBLINGWINDOW(1h) AS SELECT x", "TTL", 39},
        {"CREATE AGGREGATED TABLE agg (x double) TTL 1d WATERMARK 1s TUMBLINGWINDOW(1h) AS SELECT x", ttl_label, 45},
        {"CREATE AGGREGATED TABLE agg (x double) AS SELECT x", "TTL", 39},
        {"CREATE AGGREGATED TABLE agg (x double) WATERMARK 1 h TUMBLINGWINDOW(1h) AS SELECT x",
         "watermark (with duration unit)", 49},
        {"CREATE AGGREGATED TABLE agg (x double) WITH TAGS ['a'] TUMBLINGWINDOW(1h) AS SELECT x", "'='", 49},
        {"CREATE AGGREGATED TABLE agg (x double) WITH TAGS = ['a',] TUMBLINGWINDOW(1h) AS SELECT x", "quoted_tag_name",
         56},
        {"CREATE AGGREGATED TABLE agg (x double) WITH TAGS = ['a' 'b'] TUMBLINGWINDOW(1h) AS SELECT x", "',' or ']'",
         56},
        {"CREATE AGGREGATED TABLE agg (x double) WITH TAGS = [ TUMBLINGWINDOW(1h) AS SELECT x",
         "quoted_tag_name or ']'", 53},
        {"CREATE AGGREGATED TABLE agg (x double) WITH TAG = ['a'] TUMBLINGWINDOW(1h) AS SELECT x", "TAGS", 44},
        {"CREATE AGGREGATED TABLE agg (x double) TTL INFINITE TUMBLINGWINDOW(1h) AS SELECT x", ttl_label, 43},
        {"CREATE AGGREGATED TABLE agg (x double) TTL 1d TUMBLINGWINDOW(1h) SELECT x", ttl_label, 65},
        {"CREATE AGGREGATED TABLE agg (x double) TUMBLINGWINDOW(1h) SELECT x", "TTL", 58},
        {"CREATE AGGREGATED TABLE agg (x double) TUMBLINGWINDOW(1h) AS SELECT x,", end_label, 69},
    });
}

} // namespace

} // namespace test_create_aggregated_table
