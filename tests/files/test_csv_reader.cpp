// The CSV reader of IMPORT: header names by the header rules, rows split by
// the quoting rules whatever the block boundaries, rows of the wrong width
// listed and skipped, and clear failures with the file, line and column.
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/files/reference_engine.hpp"
#include "zdr/files/csv_reader.hpp"

namespace test_csv_reader {
namespace {

using namespace zdr::files;
using columns_t = std::vector<std::pair<std::string, std::uint64_t>>;

std::vector<std::string> names_of(const csv_reader& r) { return {r.column_names().begin(), r.column_names().end()}; }

TEST(CsvHeader, NamesByTheHeaderRules)
{
    // Lines between the quotes of the table; the quote character is the
    // apostrophe, as in the rules' examples.
    const struct {
        std::string line;
        char delimiter;
        std::vector<std::string> names;
    } cases[] = {
        {"a;'b;c';'d''e'", ';', {"a", "b;c", "d'e"}},
        {"x'y,z", ',', {"x'y", "z"}},
        {" 'a' ,b", ',', {"'a'", "b"}},
        {"'ab'cd,e", ',', {"abcd", "e"}},
        {"a,,b", ',', {"a", "", "b"}},
        {"a, ,b", ',', {"a", "", "b"}},
        {"a\t,b\r", ',', {"a", "b"}}, // the carriage return belongs to the line break
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        csv_reader r;
        ASSERT_EQ(r.open_bytes(c.line + "\n1,2\n", "f.csv", c.delimiter, '\'', true, {}), zdr_e_ok) << r.last_error();
        EXPECT_EQ(names_of(r), c.names);
    }
}

TEST(CsvHeader, RefusedHeaders)
{
    for (const std::string& text : {std::string{"'abc\n1\n"}, std::string{}, std::string{"\xEF\xBB\xBF"}}) {
        csv_reader r;
        EXPECT_EQ(r.open_bytes(text, "f.csv", ',', '\'', true, {}), zdr_e_invalid_argument) << text;
    }
    csv_reader missing;
    EXPECT_EQ(missing.open("/nonexistent/dir/f.csv", ',', '"', true, {}), zdr_e_invalid_argument);
    EXPECT_NE(missing.last_error().find("/nonexistent/dir/f.csv"), std::string::npos);
}

TEST(CsvHeader, NamesWithoutHeaderFollowTheColumnIndex)
{
    csv_reader r;
    ASSERT_EQ(r.open_bytes("1,2,3\n", "f.csv", ',', '"', false, columns_t{{"price", 1}, {"qty", 0}}), zdr_e_ok);
    EXPECT_EQ(names_of(r), (std::vector<std::string>{"$timestamp", "qty", "price"}));
}

// Every row of every batch, fields joined by '|'.
std::vector<std::string> rows_of(csv_reader& r)
{
    std::vector<std::string> rows;
    for (;;) {
        batch_ptr b;
        const auto rc = r.read_next(&b);
        EXPECT_EQ(rc, zdr_e_ok) << r.last_error();
        if (rc != zdr_e_ok || !b) break;
        for (std::int64_t i = 0; i < b->rows; ++i) {
            std::string line;
            for (std::size_t c = 0; c < b->columns.size(); ++c) {
                if (c) line += '|';
                EXPECT_TRUE(b->columns[c].is_valid(i));
                line += b->columns[c].text(i);
            }
            rows.push_back(std::move(line));
        }
    }
    return rows;
}

TEST(CsvRows, QuotingLineBreaksAndBlocks)
{
    const std::string text = "\xEF\xBB\xBF"
                             "t,a,b\r\n"
                             "1,plain,\"quoted, with delimiter\"\r\n"
                             "\n"
                             "2,\"line\nbreak\",\"say \"\"hi\"\"\"\n"
                             "3,,NULL\r"
                             "4,x\"y,\"q\"tail\n"
                             "5,\"\",last";
    const std::vector<std::string> expected = {"1|plain|quoted, with delimiter", "2|line\nbreak|say \"hi\"", "3||NULL",
                                               "4|x\"y|qtail", "5||last"};
    for (const std::size_t block : {1u, 2u, 3u, 5u, 8u, 13u, 1000u}) {
        SCOPED_TRACE(block);
        csv_reader r;
        ASSERT_EQ(r.open_bytes(text, "f.csv", ',', '"', true, {}, block), zdr_e_ok) << r.last_error();
        EXPECT_EQ(names_of(r), (std::vector<std::string>{"t", "a", "b"}));
        EXPECT_EQ(rows_of(r), expected);
        EXPECT_TRUE(r.take_invalid_rows().empty());
    }
}

TEST(CsvRows, BatchesStillHeldKeepTheirRows)
{
    // A batch is refilled only once its reader let it go: views into the
    // batches an importer keeps stay valid.
    csv_reader r;
    ASSERT_EQ(r.open_bytes("a\nfirst\nsecond\nthird\n", "f.csv", ',', '"', true, {}, 7), zdr_e_ok);
    std::vector<batch_ptr> held;
    for (;;) {
        batch_ptr b;
        ASSERT_EQ(r.read_next(&b), zdr_e_ok);
        if (!b) break;
        held.push_back(b);
    }
    std::vector<std::string> texts;
    for (const auto& b : held)
        for (std::int64_t i = 0; i < b->rows; ++i) texts.emplace_back(b->columns[0].text(i));
    EXPECT_EQ(texts, (std::vector<std::string>{"first", "second", "third"}));

    // Batches let go are refilled while others are still held, past the
    // number the reader keeps: every held batch keeps the rows it was read
    // with, and the rest read on in order.
    std::string text = "a\n";
    std::vector<std::string> rows;
    for (int i = 0; i < 40; ++i) rows.push_back("row" + std::to_string(i));
    for (const auto& row : rows) text += row + "\n";
    csv_reader m;
    ASSERT_EQ(m.open_bytes(text, "f.csv", ',', '"', true, {}, 6), zdr_e_ok);
    std::vector<std::pair<batch_ptr, std::vector<std::string>>> kept;
    std::vector<std::string> all;
    for (std::size_t k = 0;; ++k) {
        batch_ptr b;
        ASSERT_EQ(m.read_next(&b), zdr_e_ok);
        if (!b) break;
        std::vector<std::string> seen;
        for (std::int64_t i = 0; i < b->rows; ++i) seen.emplace_back(b->columns[0].text(i));
        all.insert(all.end(), seen.begin(), seen.end());
        if (k % 3 == 0) kept.emplace_back(std::move(b), std::move(seen));
    }
    EXPECT_EQ(all, rows);
    ASSERT_GT(kept.size(), 8u);
    for (const auto& [b, seen] : kept) {
        std::vector<std::string> now;
        for (std::int64_t i = 0; i < b->rows; ++i) now.emplace_back(b->columns[0].text(i));
        EXPECT_EQ(now, seen);
    }
}

TEST(CsvRows, RowsOfTheWrongWidthAreListedOnce)
{
    csv_reader r;
    ASSERT_EQ(r.open_bytes("a,b\n1,2\n1,2,3\n4\n\"x\ny\",5,6\n7,8\n", "f.csv", ',', '"', true, {}), zdr_e_ok);
    EXPECT_EQ(rows_of(r), (std::vector<std::string>{"1|2", "7|8"}));
    // Lines in the file: the header is line 1; a quoted line break makes the
    // row after it begin two lines later.
    EXPECT_EQ(r.take_invalid_rows(), (std::vector<import_reader::invalid_row>{{3, false}, {4, true}, {5, false}}));
    EXPECT_TRUE(r.take_invalid_rows().empty());
}

TEST(CsvRows, FailuresNameTheFileLineAndColumn)
{
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"a,b\n1,2\n3,\"open\n4,5\n", "'f.csv': line 3, column 3: unterminated quote"},
        {"a,b\n1,2\n3,x\xff\n", "'f.csv': line 3, column 3: the field is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        csv_reader r;
        ASSERT_EQ(r.open_bytes(c.text, "f.csv", ',', '"', true, {}), zdr_e_ok);
        batch_ptr b;
        zdr_error_t rc = zdr_e_ok;
        while ((rc = r.read_next(&b)) == zdr_e_ok && b) {}
        EXPECT_EQ(rc, zdr_e_invalid_argument); // bad input, not an internal fault
        EXPECT_EQ(r.last_error(), c.error);
    }
    csv_reader closed;
    batch_ptr b;
    EXPECT_EQ(closed.read_next(&b), zdr_e_internal_local);
}

// Rows of plain ASCII before and after texts of several bytes a character,
// and a bad byte after them, with blocks cut anywhere (within a character
// too): the texts read back whole, the bad byte is found at its place.
TEST(CsvRows, Utf8AcrossBlocks)
{
    std::string good = "a,b\n";
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        const std::string row =
            i % 10 == 3 ? fmt::format("{},caf\xC3\xA9 \xE2\x82\xAC{}", i, i) : fmt::format("{},plain{}", i, i);
        good += row + "\n";
        expected.push_back(i % 10 == 3 ? fmt::format("{}|caf\xC3\xA9 \xE2\x82\xAC{}", i, i)
                                       : fmt::format("{}|plain{}", i, i));
    }
    // Line 42: 40 rows after the header, then the bad one.
    const std::string bad = good + "x,ok\xE2\x82\n";
    for (const std::size_t block : {1u, 2u, 7u, 33u, 64u, 1000u}) {
        SCOPED_TRACE(block);
        csv_reader r;
        ASSERT_EQ(r.open_bytes(good, "f.csv", ',', '"', true, {}, block), zdr_e_ok) << r.last_error();
        EXPECT_EQ(rows_of(r), expected);

        csv_reader f;
        ASSERT_EQ(f.open_bytes(bad, "f.csv", ',', '"', true, {}, block), zdr_e_ok);
        batch_ptr b;
        zdr_error_t rc = zdr_e_ok;
        while ((rc = f.read_next(&b)) == zdr_e_ok && b) {}
        EXPECT_EQ(rc, zdr_e_invalid_argument); // bad input, not an internal fault
        EXPECT_EQ(f.last_error(), "'f.csv': line 42, column 3: the field is not valid UTF-8");
    }
}

// Plain rows (unquoted fields, a line feed at the end) among every other
// kind, cut by blocks of every size: the rows read back in order, and the
// lines of the rows of the wrong width and of the bad byte stay right.
TEST(CsvRows, PlainRowsAmongTheOthers)
{
    std::string text = "t,sym,price\n";
    std::vector<std::string> expected;
    std::vector<import_reader::invalid_row> invalid;
    std::uint64_t line = 2;
    // Runs of plain rows longer than the reader appends at a time, too.
    for (int i = 0; i < 1200; ++i, ++line) {
        const std::string n = std::to_string(i - 30);
        switch (i >= 100 && i < 700 ? 0 : i % 12) {
        case 3:
            text += n + ",\"S,\n" + n + "\",-0.5\n";
            expected.push_back(n + "|S,\n" + n + "|-0.5");
            ++line; // the quoted line break
            break;
        case 5:
            text += n + ",S" + n + ",1e300\r\n";
            expected.push_back(n + "|S" + n + "|1e300");
            break;
        case 6: text += "\n"; break;
        case 7:
            text += n + ",S" + n + ",1,extra\n";
            invalid.push_back({static_cast<std::int64_t>(line), false});
            break;
        case 8:
            text += n + ",S" + n + "\n";
            invalid.push_back({static_cast<std::int64_t>(line), true});
            break;
        case 9:
            text += n + ",x\"y,\n";
            expected.push_back(n + "|x\"y|");
            break;
        case 10:
            text += n + ",caf\xC3\xA9,9223372036854775807\n";
            expected.push_back(n + "|caf\xC3\xA9|9223372036854775807");
            break;
        default:
            text += n + ",S" + n + ",-9223372036854775808\n";
            expected.push_back(n + "|S" + n + "|-9223372036854775808");
        }
    }
    const std::string bad = text + "1,ok,\xff\n";
    for (const std::size_t block : {1u, 4u, 17u, 64u, 100000u}) {
        SCOPED_TRACE(block);
        csv_reader r;
        ASSERT_EQ(r.open_bytes(text, "f.csv", ',', '"', true, {}, block), zdr_e_ok) << r.last_error();
        EXPECT_EQ(rows_of(r), expected);
        EXPECT_EQ(r.take_invalid_rows(), invalid);

        csv_reader f;
        ASSERT_EQ(f.open_bytes(bad, "f.csv", ',', '"', true, {}, block), zdr_e_ok);
        batch_ptr b;
        zdr_error_t rc = zdr_e_ok;
        while ((rc = f.read_next(&b)) == zdr_e_ok && b) {}
        EXPECT_EQ(rc, zdr_e_invalid_argument);
        EXPECT_EQ(f.last_error(), fmt::format("'f.csv': line {}, column 6: the field is not valid UTF-8", line));
    }
}

TEST(CsvRows, FilesOfTheReferenceEngine)
{
    if (!test_files_support::reference_engine_installed()) GTEST_SKIP() << "reference engine not installed";
    test_files_support::scratch_dir dir;
    const std::string file = dir.file("ref.csv");
    const std::string source =
        "SELECT i, 'S' || (i % 13) AS sym, CASE WHEN i % 5 = 0 THEN NULL ELSE 'a \"quoted\", text ' || i END AS t, "
        "TIMESTAMP '2016-03-12' + to_microseconds(i * 1000003) AS ts, i * 0.25 AS d FROM range(30000) r(i)";
    ASSERT_TRUE(
        test_files_support::reference_rows(fmt::format("COPY ({}) TO '{}' (HEADER)", source, file)).has_value());
    // The engine's own texts of the values it wrote; a null is written as
    // an empty field.
    const auto expected =
        test_files_support::reference_rows(fmt::format("SELECT i::VARCHAR || '|' || sym || '|' || coalesce(t, '') || "
                                                       "'|' || ts::VARCHAR || '|' || d::VARCHAR FROM ({})",
                                                       source));
    ASSERT_TRUE(expected.has_value());
    csv_reader r;
    ASSERT_EQ(r.open(file, ',', '"', true, {}), zdr_e_ok) << r.last_error();
    EXPECT_EQ(names_of(r), (std::vector<std::string>{"i", "sym", "t", "ts", "d"}));
    auto rows = rows_of(r);
    ASSERT_EQ(rows.size(), expected->size());
    for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], (*expected)[i]) << "row " << i;
}

} // namespace
} // namespace test_csv_reader
