// Delimited text export: the texts of every kind of value, the escapes of
// both formats, the header, the writes per group of rows, the temporary
// file, and the file the reference engine reads back.
#include <bit>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/files/reference_engine.hpp"
#include "zdr/files/text_export.hpp"

namespace test_text_export {
namespace {

using namespace zdr::files;
using test_files_support::scratch_dir;

// Escapes into an empty string, so that the result holds nothing but what append_escaped_text
// added.
std::string escaped(const std::string& bytes, text_format f = {})
{
    std::string out;
    append_escaped_text(out, bytes.data(), bytes.size(), f);
    return out;
}

TEST(TextExport, EscapesOfTexts)
{
    text_format tsv;
    tsv.delimiter = '\t';
    // The literal "\xFF" "A" is written in two parts because a hex escape takes in every hex digit
    // after it, and A is one.
    const struct {
        std::string in;
        text_format format;
        std::string out;
    } cases[] = {
        {"a,b", {}, "a\\,b"},
        {"say \"hi\"", {}, "say \\\"hi\\\""},
        {"back\\slash", {}, "back\\\\slash"},
        {"tab\there", tsv, "tab\\there"},
        {"line\nfeed\r\x08\x0c", tsv, "line\\nfeed\\r\\b\\f"},
        {"a,b", tsv, "a,b"},
        {"\xC3\xA9", {}, "\\u00e9"},
        {"\xF0\x9F\x98\x80", {}, "\\ud83d\\ude00"},
        {"\xFF"
         "A",
         {},
         "A"},
        {"x\xE2\x82y", {}, "x"}, // a sequence broken by y drops y with it
        {std::string{"\x01\x7f", 2}, {}, "\\u0001\\u007f"},
        {"a;b", {';', '\'', '#', true}, "a#;b"},
        {"it's #1\n", {';', '\'', '#', true}, "it#'s ##1#n"},
    };
    for (const auto& c : cases) EXPECT_EQ(escaped(c.in, c.format), c.out) << c.in;
}

// Checks the text of single values, without a file, for each kind of column used here. The
// expected texts are literals, so a change in precision, padding or sign shows up.
TEST(TextExport, TextsOfValues)
{
    // The nanoseconds count forward from the second, before 1970 too: {-1, 500'000'000} is half a
    // second before the epoch and prints as 23:59:59.5 of the day before.
    const zdr_timespec_t times[] = {{0, 5}, {-1, 500'000'000}, {1'457'740'800, 123'456'789}};
    const std::int64_t ints[] = {0, -42, std::numeric_limits<std::int64_t>::min()};
    // Matched by index with `expected` below, so a value added here needs its text at the same
    // place there. The two NaNs differ in sign, yet both must print as "nan".
    const double doubles[] = {0.1,       1e20,      1.0 / 3,   std::nan(""),           -std::nan(""),
                              INFINITY,  -INFINITY, 1e-5,      123456789012345678.0,   100.0,
                              -2.5e-300, 5e-324,    0.1 + 0.2, 1.7976931348623157e308, -2.2250738585072014e-308};
    // `values` points to the start of a column's array and `row` picks the element. The kind has
    // to match the array's real element type, since the void pointer carries none.
    const auto text = [](column_kind kind, const void* values, std::size_t row) {
        std::string out;
        append_text_value(out, kind, values, row, {});
        return out;
    };
    EXPECT_EQ(text(column_kind::timestamp, times, 0), "1970-01-01T00:00:00.000000005Z");
    EXPECT_EQ(text(column_kind::timestamp, times, 1), "1969-12-31T23:59:59.500000000Z");
    EXPECT_EQ(text(column_kind::timestamp, times, 2), "2016-03-12T00:00:00.123456789Z");
    // Seconds on both sides of a change in the calendar: the first of year 0, the last of year
    // 9999 and the one after it, where the year grows to five digits. The last entry is the final
    // second of 1970-01-01.
    const zdr_timespec_t far[] = {{-62167219200, 0}, {253402300799, 999999999}, {253402300800, 0}, {86399, 1}};
    EXPECT_EQ(text(column_kind::timestamp, far, 0), "0000-01-01T00:00:00.000000000Z");
    EXPECT_EQ(text(column_kind::timestamp, far, 1), "9999-12-31T23:59:59.999999999Z");
    EXPECT_EQ(text(column_kind::timestamp, far, 2), "10000-01-01T00:00:00.000000000Z");
    EXPECT_EQ(text(column_kind::timestamp, far, 3), "1970-01-01T23:59:59.000000001Z");
    EXPECT_EQ(text(column_kind::int64, ints, 1), "-42");
    // The smallest int64 prints as its digits in an integer column. As a time, in both fields, it
    // is the null.
    EXPECT_EQ(text(column_kind::int64, ints, 2), "-9223372036854775808");
    // The digits of Python's repr(v) (the shortest that read back as v), in
    // fixed or scientific form, whichever is shorter: repr gives
    // 1.2345678901234568e+17, written as its 18 fixed digits.
    const std::vector<std::string> expected{"0.1",
                                            "1e+20",
                                            "0.3333333333333333",
                                            "nan",
                                            "nan",
                                            "inf",
                                            "-inf",
                                            "1e-05",
                                            "123456789012345680",
                                            "100",
                                            "-2.5e-300",
                                            "5e-324",
                                            "0.30000000000000004",
                                            "1.7976931348623157e+308",
                                            "-2.2250738585072014e-308"};
    // The shorter form wins: 1e+20 takes 5 characters against 21 digits, while 100 takes 3 against
    // the 5 of 1e+02.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(text(column_kind::float64, doubles, i), expected[i]);
    // A blob goes through the same escaping as a text here: the invalid byte FF is dropped and A
    // remains.
    const zdr_blob_t blob{"\xFF"
                          "A",
                          2};
    EXPECT_EQ(text(column_kind::blob, &blob, 0), "A");
}

// Every finite double's text reads back as the same bits, with no more
// digits than the 17 that always suffice: doubles spread over the whole
// range by their bit patterns, and prices near each other.
TEST(TextExport, DoubleTextsReadBackAsTheSameBits)
{
    std::vector<double> values;
    // A fixed start makes every run test the same values. It must not be zero, because the shifts
    // and xors below would then yield zero forever.
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 200'000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const double v = std::bit_cast<double>(x);
        // Bit patterns with all exponent bits set are infinities or NaNs, about one in 2048, and
        // are left out because a NaN's bits cannot be recovered from its text.
        if (std::isfinite(v)) values.push_back(v);
    }
    // Neighbouring prices from 42000 to 42999.99. Many are not the double nearest to their
    // two-decimal form, so a text rounded too early would read back as another value.
    for (int i = 0; i < 100'000; ++i) values.push_back(42000.0 + i * 0.01);
    std::size_t checked = 0;
    for (const double v : values) {
        std::string out;
        append_text_value(out, column_kind::float64, &v, 0, {});
        double back = 0;
        const auto r = std::from_chars(out.data(), out.data() + out.size(), back);
        ASSERT_EQ(r.ec, std::errc{}) << out;
        // The whole text must be used up; otherwise a number followed by stray characters would
        // pass.
        ASSERT_EQ(r.ptr, out.data() + out.size()) << out;
        // Bits are compared instead of values, so that a lost sign on a zero would be noticed.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(v)) << out;
        // The shortest digits can never need more room than 17 significant ones, which bounds the
        // length of the text.
        ASSERT_LE(out.size(), fmt::format("{:.17g}", v).size()) << out;
        ++checked;
    }
    // Guards against a loop that tested little: the 100'000 prices alone are not enough, so more
    // than 150'000 of the random patterns must have been checked too.
    EXPECT_GT(checked, 250'000u);
}

// Reads in binary mode so that line ends are compared as they were written. A file that cannot be
// opened gives an empty string, the same as an empty file.
std::string slurp(const std::string& path)
{
    std::ifstream in{path, std::ios::binary};
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Time points before 1970 print the instant they are: a fraction the
// nodes hand out counted back from the second (0 s, -1 ns) prints as the
// one counted forward. The null time is the empty cell, which IMPORT reads
// back as the null. Texts from Python's datetime.
TEST(TextExport, TimesBeforeTheEpochAndTheNullTime)
{
    // A time whose seconds and nanoseconds are both this value is the null time.
    constexpr std::int64_t null = std::numeric_limits<std::int64_t>::min();
    // Some instants appear twice, with the fraction counted forward and counted back: -31'536'000
    // s + 0.5 s and -31'535'999 s - 0.5 s are both -31'535'999.5 s and must give one text.
    const struct {
        zdr_timespec_t t;
        const char* text;
    } cases[] = {
        {{-1, 999'999'999}, "1969-12-31T23:59:59.999999999Z"},
        {{0, -1}, "1969-12-31T23:59:59.999999999Z"},
        {{-31'536'000, 500'000'000}, "1969-01-01T00:00:00.500000000Z"},
        {{-31'535'999, -500'000'000}, "1969-01-01T00:00:00.500000000Z"},
        {{-9'223'372'037, 145'224'192}, "1677-09-21T00:12:43.145224192Z"}, // the smallest int64 of nanoseconds
        {{-2'208'988'800, 1}, "1900-01-01T00:00:00.000000001Z"},
        {{-62'135'596'800, 0}, "0001-01-01T00:00:00.000000000Z"},
        {{null, null}, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        append_text_value(out, column_kind::timestamp, &c.t, 0, {});
        EXPECT_EQ(out, c.text) << c.t.tv_sec << " " << c.t.tv_nsec;
    }

    // In a file, either format, the null time between two delimiters.
    scratch_dir dir;
    const std::vector<zdr_timespec_t> row_times{{1'704'067'200, 0}, {1'704'067'201, 0}};
    const std::vector<zdr_timespec_t> times{{null, null}, {-1, 999'999'999}};
    // The same smallest value stands in an integer column to show that it is written as a number
    // there, not as an empty cell.
    const std::vector<std::int64_t> n{5, null};
    // Both rounds use the same file name, so the second one also replaces a finished file.
    for (const char delimiter : {',', '\t'}) {
        const std::string path = dir.file("t.txt");
        text_file_writer w;
        text_format f;
        f.delimiter = delimiter;
        ASSERT_TRUE(
            w.open(path,
                   {{"$timestamp", column_kind::timestamp}, {"t", column_kind::timestamp}, {"n", column_kind::int64}},
                   f)
                .ok());
        // The pointers follow the order of the columns given to open, and each array must hold at
        // least as many elements as the row count passed.
        ASSERT_TRUE(w.write({row_times.data(), times.data(), n.data()}, 2).ok());
        ASSERT_TRUE(w.close().ok());
        const std::string d(1, delimiter);
        // In the first row the null time leaves two delimiters side by side; the second row ends
        // in the digits of the smallest int64.
        EXPECT_EQ(slurp(path), "$timestamp" + d + "t" + d + "n\n2024-01-01T00:00:00.000000000Z" + d + d +
                                   "5\n2024-01-01T00:00:01.000000000Z" + d + "1969-12-31T23:59:59.999999999Z" + d +
                                   "-9223372036854775808\n");
    }
}

// Hands over 25'000 rows in a single write call and follows the output from the temporary stage to
// the finished file.
TEST(TextExport, FileWithHeaderInGroupsOfRows)
{
    scratch_dir dir;
    const std::string path = dir.file("out.csv");
    std::vector<std::int64_t> b(25'000);
    // Every row points to the same three bytes. They contain the delimiter, so each cell has to
    // come out escaped.
    std::vector<zdr_string_t> a(25'000, zdr_string_t{"x,y", 3});
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::int64_t>(i);
    text_file_writer w;
    ASSERT_TRUE(w.open(path, {{"b", column_kind::int64}, {"a", column_kind::string}}, {}).ok());
    // Nothing reaches the target before close.
    ASSERT_TRUE(w.write({b.data(), a.data()}, b.size()).ok());
    // The rows have been written by now, but not under the target's name.
    EXPECT_FALSE(std::filesystem::exists(path));
    // Read before close, this shows that one call with 25'000 rows is split up, not written in one
    // piece nor row by row.
    EXPECT_EQ(w.write_count(), 3u);
    ASSERT_TRUE(w.close().ok());
    const std::string text = slurp(path);
    EXPECT_TRUE(text.starts_with("b,a\n0,x\\,y\n1,x\\,y\n"));
    // 25'000 rows and the header line. No value contains a line feed, so each one counted ends a
    // line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25'001);
    // The directory must hold a single entry, the finished file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{std::filesystem::path{path}.parent_path()},
                            std::filesystem::directory_iterator{}),
              1)
        << "no temporary file is left";
}

// A group whose texts could take more room than the writer makes at once
// is written value by value: the same text, whole.
TEST(TextExport, LongTextsWrittenWhole)
{
    scratch_dir dir;
    const std::string path = dir.file("long.csv");
    // Four bytes with two kinds of escape: the comma grows to two characters and the control byte
    // to six.
    const std::string piece = "a,b\x01";
    std::string long_text;
    while (long_text.size() * 6 <= text_file_writer::max_group_room) long_text += piece;
    // The middle text is long enough that six characters for each of its bytes exceed
    // max_group_room, the condition of the loop above. `long_text` must not change from here on,
    // as the entry keeps a pointer into it. The last entry is a null pointer with length 0, which
    // gives an empty cell.
    const std::vector<zdr_string_t> texts{{"short", 5}, {long_text.data(), long_text.size()}, {nullptr, 0}};
    const std::vector<std::int64_t> ints{1, -2, 3};
    text_file_writer w;
    ASSERT_TRUE(w.open(path, {{"n", column_kind::int64}, {"t", column_kind::string}}, {}).ok());
    ASSERT_TRUE(w.write({ints.data(), texts.data()}, texts.size()).ok());
    ASSERT_TRUE(w.close().ok());
    // Each piece escaped by hand: a\,b then \u0001.
    std::string expected = "n,t\n1,short\n-2,";
    // The long text consists of whole pieces, so the division is exact, and each 4-byte piece
    // becomes 10 characters.
    for (std::size_t i = 0; i < long_text.size() / piece.size(); ++i) expected += "a\\,b\\u0001";
    expected += "\n3,\n";
    const std::string text = slurp(path);
    ASSERT_EQ(text.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both long texts; the sizes
    // were checked first.
    EXPECT_TRUE(text == expected);
}

// Covers a writer closed without rows, one dropped before close, and a target that cannot be a
// file.
TEST(TextExport, NoRowsGiveAnEmptyFileAndAbandonLeavesNothing)
{
    scratch_dir dir;
    {
        text_file_writer w;
        ASSERT_TRUE(w.open(dir.file("empty.csv"), {{"a", column_kind::int64}}, {}).ok());
        ASSERT_TRUE(w.close().ok());
    }
    // The file exists but has no bytes: without rows not even the header is written. file_size
    // would throw if the file were absent.
    EXPECT_EQ(std::filesystem::file_size(dir.file("empty.csv")), 0u);
    {
        // The unnamed stream is destroyed at the end of this statement, so "old" is on disk before
        // the writer opens the same path.
        std::ofstream{dir.file("kept.csv")} << "old";
        text_file_writer w;
        // Declared after the writer and destroyed before it, so the writer must be done with the
        // value once write returns.
        const std::int64_t v = 1;
        ASSERT_TRUE(w.open(dir.file("kept.csv"), {{"a", column_kind::int64}}, {}).ok());
        ASSERT_TRUE(w.write({&v}, 1).ok());
        // Destroyed without close: the earlier file stays as it was.
    }
    EXPECT_EQ(slurp(dir.file("kept.csv")), "old");
    std::filesystem::create_directory(dir.file("a_directory"));
    text_file_writer w;
    // A directory at the target is refused by open already, before any row is handed over.
    EXPECT_FALSE(w.open(dir.file("a_directory"), {{"a", column_kind::int64}}, {}).ok());
}

// Writes the same 3000 rows as comma and as tab text and lets an independent reader sum them up,
// which shows lost, repeated or altered rows without comparing line by line.
TEST(TextExport, FilesReadBackByTheReferenceEngine)
{
    if (!test_files_support::reference_engine_installed()) GTEST_SKIP() << "reference engine not installed";
    scratch_dir dir;
    std::vector<zdr_timespec_t> ts;
    std::vector<std::int64_t> q;
    std::vector<double> p;
    std::vector<zdr_string_t> s;
    // The entries of `s` hold pointers into these literals, which live as long as the program.
    static const char* words[] = {"buy", "sell", "caf\xC3\xA9"};
    for (int i = 0; i < 3000; ++i) {
        ts.push_back({1'457'740'800 + i, i * 1000});
        q.push_back(i * 3 - 100);
        // Steps of one eighth are exact in binary, so the sum is exact as well and can be compared
        // as text.
        p.push_back(100 + i * 0.125);
        s.push_back({words[i % 3], std::strlen(words[i % 3])});
    }
    for (const char delimiter : {',', '\t'}) {
        const std::string path = dir.file(delimiter == ',' ? "t.csv" : "t.tsv");
        text_file_writer w;
        text_format f;
        f.delimiter = delimiter;
        ASSERT_TRUE(w.open(path,
                           {{"$timestamp", column_kind::timestamp},
                            {"q", column_kind::int64},
                            {"p", column_kind::float64},
                            {"s", column_kind::string}},
                           f)
                        .ok());
        ASSERT_TRUE(w.write({ts.data(), q.data(), p.data(), s.data()}, ts.size()).ok());
        ASSERT_TRUE(w.close().ok());
        // The query leaves column types to the reader, and typeof shows that q and p were
        // recognised as numbers. Outside the comma case the delimiter is passed as a backslash and
        // a t, which the engine takes for a tab.
        const auto rows = test_files_support::reference_rows(fmt::format(
            "SELECT count(*), sum(epoch_ns(\"$timestamp\")), sum(q), sum(p), string_agg(DISTINCT s, '|' ORDER BY s), "
            "string_agg(DISTINCT typeof(q) || typeof(p), '') FROM read_csv('{}', delim = '{}', header = true)",
            path, delimiter == ',' ? "," : "\\t"));
        // Without this check the dereference below would be undefined when the query gave no
        // result.
        ASSERT_TRUE(rows.has_value());
        // Sums computed apart: sum of 1457740800e9 + i*1e9 + i*1000, of
        // 3i - 100, of 100 + i/8, over i < 3000.
        EXPECT_EQ(*rows, (std::vector<std::string>{
                             "3000\t4373226898504498500000\t13195500\t862312.5\tbuy|caf\\u00e9|sell\tBIGINTDOUBLE"}))
            << delimiter;
    }
}

} // namespace
} // namespace test_text_export
