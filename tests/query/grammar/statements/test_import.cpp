// IMPORT and its file format: texts to records, and the label and caret of
// every refused text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/query/grammar/statements/statement_test_support.hpp"

namespace test_import {

namespace {

using zdr::query::ast::parsed_import_table;
using zdr::test::table_statements::parse_as;

// The label constants hold the exact text the parser puts into its message, so a new or renamed
// mode changes them together with the grammar.
constexpr const char* dedup_label = "deduplication mode (DROP, UPSERT, DISABLED)";
// The label names two words, but the parser takes more: TRANSACTIONAL and TRUNCATE are read as 0
// and 1 in the records below.
constexpr const char* push_label = "push mode (FAST, ASYNC)";

// format, delimiter, quote, escape (as numbers), header
std::string format_shape(const zdr::query::ast::file_format_args& f)
{
    // The casts print the enum and the three characters as numbers, so a tab shows as 9 and a
    // quote as 34 instead of raw text inside the expected string. The header flag prints as true
    // or false.
    return fmt::format("{} {} {} {} {}", static_cast<int>(f.format), static_cast<int>(f.delimiter),
                       static_cast<int>(f.quote), static_cast<int>(f.escape), f.header);
}

// A row names just a few options, so its other columns pin the defaults: CSV with a header,
// deduplication 0, push mode 2, no URIs and no error limit.
TEST(Import, Records)
{
    struct row {
        std::string options; // between the parentheses of IMPORT INTO t FILES (...)
        std::string format;  // csv 0, tsv 1, parquet 2; ',' 44, '"' 34, '\' 92, tab 9
        // 0 is both DISABLED and the value of an omitted clause, 1 is DROP, 2 is UPSERT.
        std::int32_t deduplication;
        // 0 is TRANSACTIONAL, 1 TRUNCATE, 3 ASYNC, and 2 is what an omitted clause gives.
        std::int32_t push_mode;
        std::vector<std::string> uris;
        // Empty means that the clause was absent. The field has 64 bits, but the grammar stops at
        // 32: 4294967295 parses and 4294967296 is refused.
        std::optional<std::uint64_t> max_errors;
    };
    // TSV changes the default delimiter to 9, while PARQUET keeps the CSV characters. Backslashes
    // are doubled for C++: the statement itself holds '\'' for the quote, which becomes 39.
    const std::vector<row> rows = {
        {"URIS ['a.csv']", "0 44 34 92 true", 0, 2, {"a.csv"}, std::nullopt},
        {"uris ['a.csv']", "0 44 34 92 true", 0, 2, {"a.csv"}, std::nullopt},
        {"MAX_ERRORS = 10, PUSH_MODE = async, URIS = ['a.csv', 'b.csv'], DEDUPLICATE = upsert, FORMAT = TSV",
         "1 9 34 92 true",
         2,
         3,
         {"a.csv", "b.csv"},
         10},
        // Neither "=" nor commas are needed; one comma may close the list.
        {"FORMAT PARQUET URIS ['x.parquet'] DEDUPLICATE drop,", "2 44 34 92 true", 1, 2, {"x.parquet"}, std::nullopt},
        {"FORMAT [DELIMITER ';']", "0 59 34 92 true", 0, 2, {}, std::nullopt},
        {"FORMAT [FIRST_ROW_IS_HEADER]", "0 44 34 92 true", 0, 2, {}, std::nullopt},
        {"FORMAT [FIRST_ROW_IS_HEADER false]", "0 44 34 92 false", 0, 2, {}, std::nullopt},
        {"FORMAT [FIRST_ROW_IS_HEADER = FALSE]", "0 44 34 92 false", 0, 2, {}, std::nullopt},
        {"FORMAT [QUOTE_CHARACTER '\\'', DELIMITER '\\t']", "0 9 39 92 true", 0, 2, {}, std::nullopt},
        {"DEDUPLICATE Drop", "0 44 34 92 true", 1, 2, {}, std::nullopt},
        {"DEDUPLICATE disabled", "0 44 34 92 true", 0, 2, {}, std::nullopt},
        // Every push mode parses; the analysis refuses the first two.
        {"PUSH_MODE transactional", "0 44 34 92 true", 0, 0, {}, std::nullopt},
        {"PUSH_MODE TRUNCATE", "0 44 34 92 true", 0, 1, {}, std::nullopt},
        {"MAX_ERRORS 4294967295", "0 44 34 92 true", 0, 2, {}, 4294967295},
        {"MAX_ERRORS 007", "0 44 34 92 true", 0, 2, {}, 7},
        {"URIS ['']", "0 44 34 92 true", 0, 2, {""}, std::nullopt},
    };
    for (const auto& r : rows) {
        const std::string text = "IMPORT INTO t FILES (" + r.options + ")";
        const auto record = parse_as<parsed_import_table>(text);
        EXPECT_EQ(record.table_name, "t") << text;
        EXPECT_EQ(format_shape(record.format), r.format) << text;
        EXPECT_EQ(record.deduplication, r.deduplication) << text;
        EXPECT_EQ(record.push_mode, r.push_mode) << text;
        EXPECT_EQ(record.uris, r.uris) << text;
        EXPECT_EQ(record.max_errors, r.max_errors) << text;
    }
    // The loop fixes the head of the statement, so lower-case keywords there, a quoted table name
    // with a blank and a closing ";" need this extra text.
    EXPECT_EQ(parse_as<parsed_import_table>("import into \"my t\" files (uris ['a']);").table_name, "my t");
}

TEST(Import, Refusals)
{
    // The number is the zero-based column of the caret. "IMPORT INTO t FILES (" has 21 characters,
    // so 21 is the first one inside the parentheses. A repeated FORMAT is refused at 33, behind
    // the comma that may close the list. URIS allows no closing comma: ['a.csv',] is refused at
    // the comma, 34. An unclosed quote swallows the ")" and is reported at the end of the text.
    zdr::test::table_statements::expect_refusals({
        // No option, or one given twice.
        {"IMPORT INTO t FILES ()", "uris", 21},
        {"IMPORT INTO t FILES (FORMAT CSV, FORMAT TSV)", "')'", 33},
        {"IMPORT INTO t FILES (FORMAT CSV [DELIMITER ';'])", "')'", 32},
        {"IMPORT INTO t FILES (FORMAT [FIRST_ROW_IS_HEADER = maybe])", "']'", 49},
        {"IMPORT INTO t FILES (FORMAT [])", "format", 29},
        {"IMPORT INTO t FILES (FORMAT [ESCAPE '\\\\'])", "format", 29},
        {"IMPORT INTO t FILES (FORMAT JSON)", "format", 28},
        {"IMPORT INTO t FILES (FORMAT [DELIMITER ';')", "']'", 42},
        {"IMPORT INTO t FILES (FORMAT [DELIMITER 'ab'])", "delimiter value", 39},
        {"IMPORT INTO t FILES (FORMAT [QUOTE_CHARACTER x])", "quote character value", 45},
        // Words without a boundary: the rest is left over.
        {"IMPORT INTO t FILES (FORMAT csvx)", "')'", 31},
        {"IMPORT INTO t FILES (DEDUPLICATE dropped)", "')'", 37},
        {"IMPORT INTO t FILES (DEDUPLICATE keep)", dedup_label, 33},
        {"IMPORT INTO t FILES (PUSH_MODE = slow)", push_label, 33},
        {"IMPORT INTO t FILES (MAX_ERRORS 4294967296)", "max error count", 32},
        {"IMPORT INTO t FILES (MAX_ERRORS -1)", "max error count", 32},
        {"IMPORT INTO t FILES (URIS 'a.csv')", "'['", 26},
        {"IMPORT INTO t FILES (URIS [])", "'uri' (, ...)", 27},
        {"IMPORT INTO t FILES (URIS ['a.csv',])", "'uri' (, ...) or ]", 34},
        {"IMPORT INTO t FILES (URIS ['a.csv' 'b.csv'])", "'uri' (, ...) or ]", 35},
        {"IMPORT INTO t FILES (URIS ['a.csv)", "'uri' (, ...)", 34},
        // FILES reads as the table's name.
        {"IMPORT INTO FILES (URIS ['a'])", "FILES", 18},
        {"IMPORT t FILES (URIS ['a'])", "INTO", 7},
        {"IMPORT INTO t (URIS ['a'])", "FILES", 14},
        {"IMPORT INTO t FILES URIS ['a']", "'('", 20},
        {"IMPORT INTO t FILES (URIS ['a']", "')'", 31},
    });
}

} // namespace

} // namespace test_import
