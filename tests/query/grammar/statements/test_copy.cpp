// COPY and its export format: texts to records, and the label and caret of
// every refused text.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/query/grammar/statements/statement_test_support.hpp"

namespace test_copy {

namespace {

using zdr::query::ast::file_format_args;
using zdr::query::ast::parsed_copy_select;
using zdr::test::table_statements::parse_as;

using zdr::test::table_statements::end_label;

// format, delimiter, quote, escape (as numbers), header
std::string format_shape(const file_format_args& f)
{
    // The casts make fmt print the characters as numbers, so a tab reads 9 in a row and in a
    // failure message instead of being an invisible byte.
    return fmt::format("{} {} {} {} {}", static_cast<int>(f.format), static_cast<int>(f.delimiter),
                       static_cast<int>(f.quote), static_cast<int>(f.escape), f.header);
}

// Accepted texts. The query in the parentheses is the same in every row, so the loop compares it
// with one fixed text and the rows vary only in the format and OVERWRITE.
TEST(Copy, Records)
{
    struct row {
        std::string text;
        std::string path;
        std::string format; // csv 0, tsv 1, parquet 2; ',' 44, '"' 34, '\' 92, tab 9
        bool overwrite;
    };
    const std::string copy = "COPY (SELECT a FROM t) INTO 'out.csv' ";
    // The texts are C++ literals: '\\t' reaches the parser as a backslash and a t and must come
    // out as 9. Options in brackets without a format word give CSV; they may be separated by a
    // comma or by white space alone, and a comma may stand before the closing bracket. An option
    // left out keeps its default: delimiter 44 (9 for TSV), quote 34, escape 92, header true.
    // WITH_HEADER and OVERWRITE without a value mean true, and so does leaving them out, so only
    // FALSE changes the record.
    const std::vector<row> rows = {
        {copy + "FORMAT CSV", "out.csv", "0 44 34 92 true", true},
        {"copy(select a from t)into'out.csv'format=tsv", "out.csv", "1 9 34 92 true", true},
        {copy + "Format = parquet;", "out.csv", "2 44 34 92 true", true},
        {copy + "FORMAT [DELIMITER ';']", "out.csv", "0 59 34 92 true", true},
        {copy + "FORMAT [WITH_HEADER = FALSE, QUOTE '\\'']", "out.csv", "0 44 39 92 false", true},
        {copy + "FORMAT [WITH_HEADER]", "out.csv", "0 44 34 92 true", true},
        {copy + "FORMAT [with_header false quote='\"']", "out.csv", "0 44 34 92 false", true},
        {copy + "FORMAT [ESCAPE '\\\\', DELIMITER '\\t', QUOTE '\\n',]", "out.csv", "0 9 10 92 true", true},
        {copy + "FORMAT [DELIMITER ' ' ESCAPE = '\\r']", "out.csv", "0 32 34 13 true", true},
        {copy + "FORMAT CSV OVERWRITE", "out.csv", "0 44 34 92 true", true},
        {copy + "FORMAT CSV OVERWRITE TRUE", "out.csv", "0 44 34 92 true", true},
        {copy + "FORMAT CSV OVERWRITE false", "out.csv", "0 44 34 92 true", false},
        {copy + "FORMAT CSV OVERWRITE = FALSE", "out.csv", "0 44 34 92 true", false},
    };
    for (const auto& r : rows) {
        const auto record = parse_as<parsed_copy_select>(r.text);
        EXPECT_EQ(zdr::test::select_text(record.select), "select_list: a 'a'\nfrom.tables: t\n") << r.text;
        EXPECT_EQ(record.output_path, r.path) << r.text;
        EXPECT_EQ(format_shape(record.format), r.format) << r.text;
        EXPECT_EQ(record.overwrite, r.overwrite) << r.text;
    }
    // The path is stored unescaped: the backslash before the inner quote is dropped and that quote
    // does not end the string.
    EXPECT_EQ(parse_as<parsed_copy_select>("COPY (SELECT a FROM t) INTO 'a\\'b.csv' FORMAT CSV").output_path,
              "a'b.csv");
}

TEST(Copy, Refusals)
{
    // For a bad option value the caret stands at the start of the value, its opening quote if it
    // has one, not at the byte that spoils it. A repeated DELIMITER is refused right behind the
    // comma (54), where only the closing bracket may still follow. The row with \xc3\xa9 holds one
    // character in two bytes and is refused like 'ab'. In "OVERWRITE = 1" the bare OVERWRITE is
    // accepted and "= 1" is left over, hence the end label at the equals sign (53).
    zdr::test::table_statements::expect_refusals({
        {"COPY SELECT a FROM t INTO 'f' FORMAT CSV", "(SELECT...)", 5},
        {"COPY ( a FROM t) INTO 'f' FORMAT CSV", "(SELECT...)", 7},
        {"COPY (SELECT a FROM t INTO 'f' FORMAT CSV", "')'", 21},
        {"COPY (SELECT a FROM t) 'f' FORMAT CSV", "'INTO'", 22},
        {"COPY (SELECT a FROM t) INTO f FORMAT CSV", "output file path", 28},
        {"COPY (SELECT a FROM t) INTO 'f' CSV", "'FORMAT'", 31},
        {"COPY (SELECT a FROM t) INTO 'f' FORMAT JSON", "format", 39},
        {"COPY (SELECT a FROM t) INTO 'f' FORMAT", "format", 38},
        {"COPY (SELECT a FROM t) INTO 'f' FORMAT []", "format", 40},
        {"COPY (SELECT a FROM t) INTO 'f' FORMAT [,]", "format", 40},
        // An option at most once.
        {"COPY (SELECT a FROM t) INTO 'f' FORMAT [DELIMITER ';', DELIMITER ',']", "']'", 54},
        {"COPY (SELECT a FROM t) INTO 'f' FORMAT [DELIMITER ';' x]", "']'", 54},
        // One byte or one escape between the quotes.
        {"COPY (SELECT a FROM t) INTO 'f' FORMAT [DELIMITER 'ab']", "delimiter value", 50},
        {"COPY (SELECT a FROM t) INTO 'f' FORMAT [DELIMITER '']", "delimiter value", 50},
        {"COPY (SELECT a FROM t) INTO 'f' FORMAT [DELIMITER ;]", "delimiter value", 50},
        {"COPY (SELECT a FROM t) INTO 'f' FORMAT [DELIMITER '\\x']", "delimiter value", 50},
        {"COPY (SELECT a FROM t) INTO 'f' FORMAT [DELIMITER '\\']", "delimiter value", 50},
        {"COPY (SELECT a FROM t) INTO 'f' FORMAT [DELIMITER '\xc3\xa9']", "delimiter value", 50},
        {"COPY (SELECT a FROM t) INTO 'f' FORMAT [QUOTE]", "quote character value", 45},
        {"COPY (SELECT a FROM t) INTO 'f' FORMAT [ESCAPE = 'xy']", "escape character value", 49},
        // A format word takes no options; no word boundary after it.
        {"COPY (SELECT a FROM t) INTO 'f' FORMAT CSV [DELIMITER ';']", end_label, 43},
        {"COPY (SELECT a FROM t) INTO 'f' FORMAT CSVX", end_label, 42},
        {"COPY (SELECT a FROM t) INTO 'f' FORMAT CSV OVERWRITE = 1", end_label, 53},
    });
}

} // namespace

} // namespace test_copy
