// Conversion of imported columns into push buffers: text cells by column
// kind (with the null tokens and failed cells), typed columns by unit, the
// unsupported pairs, the error limit and the report's texts.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zdr/files/import_conversion.hpp"

namespace test_import_conversion {
namespace {

using namespace zdr::files;

// A buffer's values as a plain vector, to compare with the expected ones.
template <typename T>
std::vector<T> values_of(const push_column_buffer& b)
{
    // The number given to make_push_column_buffer fixes what the buffer holds: double for 0,
    // zdr_blob_t for 1, int64 for 2, zdr_timespec_t for 3, zdr_string_t for 4 and 5. T must be
    // that element type, or std::get throws and the test fails here.
    const auto& v = std::get<push_values<T>>(b);
    // The copy is shallow: text and blob elements still point into the converted array, which must
    // outlive them.
    return {v.begin(), v.end()};
}

// Integer columns have no separate null flag, this value is the null. A null timestamp holds it in
// both tv_sec and tv_nsec.
constexpr std::int64_t int64_null = std::numeric_limits<std::int64_t>::min();

// Builds a string column without a validity bitmap, so an empty cell is an empty text and not a
// null row. Cell i spans data[offsets[i]] up to data[offsets[i + 1]]: {"ab", "", "c"} gives the
// data "abc" and the offsets 0, 2, 2, 3.
column_array texts(const std::vector<std::string>& cells)
{
    column_array a;
    a.type = {value_kind::string};
    a.cells_of_text_file = true; // as the CSV reader gives them
    // The leading 0 is the start of the first cell, so there is one offset more than there are
    // cells.
    a.offsets.push_back(0);
    for (const auto& c : cells) {
        a.data.insert(a.data.end(), c.begin(), c.end());
        // The end of this cell is also the start of the next one; an empty cell repeats the offset
        // before it.
        a.offsets.push_back(static_cast<std::int64_t>(a.data.size()));
    }
    a.length = static_cast<std::int64_t>(cells.size());
    return a;
}

// Builds a column of fixed-width values by copying their raw bytes. T must have the width in which
// the given type is stored, since nothing here compares the two. If flags are given, there must be
// one per value.
template <typename T>
column_array fixed(data_type type, const std::vector<T>& values, const std::vector<bool>& valid = {})
{
    column_array a;
    a.type = type;
    a.length = static_cast<std::int64_t>(values.size());
    a.values.resize(values.size() * sizeof(T));
    std::memcpy(a.values.data(), values.data(), a.values.size());
    // Without flags the bitmap stays empty and null_count keeps its default, which is the form of
    // a column without nulls.
    if (!valid.empty()) {
        // One bit per row, lowest bit first, rounded up to whole bytes; a set bit marks a valid
        // row. {true, true, false} takes (3 + 7) / 8 = 1 byte with the value 0x03, and null_count
        // becomes 1.
        a.validity.assign((values.size() + 7) / 8, 0);
        for (std::size_t i = 0; i < valid.size(); ++i) {
            if (valid[i])
                a.validity[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
            else
                ++a.null_count;
        }
    }
    return a;
}

// Keeps a log together with the vector it reports into. Members are built in declaration order, so
// messages must stay before log, whose constructor receives it.
struct run {
    std::vector<std::string> messages;
    import_error_log log;
    explicit run(std::uint64_t limit) : log{limit, messages} {}
};

TEST(ImportConversion, IntegerCells)
{
    // The limit lies well above the eight cells that fail here, so the conversion runs through to
    // the last cell.
    run r{100};
    push_column_buffer b;
    ASSERT_TRUE(make_push_column_buffer(2, b));
    const auto a =
        texts({"  42\t", "-7", "007", "12abc", "1.9", "+5", "9223372036854775808", "NULL", "#N/A", "n/a", "-nan",
               "None.", "", "abc", "1.5e3", "15garbage", "-9223372036854775808", "9223372036854775807", "-"});
    // A cell that can't be parsed doesn't fail the call: its slot becomes null, the failure goes
    // to the log, and the result stays zdr_e_ok while the limit holds. The number after the column
    // description is the row offset, the next one the column index from 0.
    ASSERT_EQ(convert_import_array(a, b, {"x", 2}, 1, 1, r.messages, r.log), zdr_e_ok);
    const std::vector<std::int64_t> expected{42,         -7,         7,          int64_null, int64_null,
                                             int64_null, int64_null, int64_null, int64_null, int64_null,
                                             int64_null, int64_null, int64_null, int64_null, int64_null,
                                             int64_null, int64_null, INT64_MAX,  int64_null};
    EXPECT_EQ(values_of<std::int64_t>(b), expected);
    // Failed cells are the ones that are not null tokens; rows count from
    // the offset, columns from 1. A cell is read whole: a number followed
    // by more text is no number. (The smallest int64 is the null itself.)
    r.log.report();
    // The row is index + offset + 1: '12abc' has index 3 and the offset is 1, which gives row 5.
    // The smallest int64 parses without a failure, so it has no message although its slot equals
    // the null.
    EXPECT_EQ(r.messages, (std::vector<std::string>{"[column 2, row 5] Failed to parse cell '12abc'.",
                                                    "[column 2, row 6] Failed to parse cell '1.9'.",
                                                    "[column 2, row 7] Failed to parse cell '+5'.",
                                                    "[column 2, row 8] Failed to parse cell '9223372036854775808'.",
                                                    "[column 2, row 15] Failed to parse cell 'abc'.",
                                                    "[column 2, row 16] Failed to parse cell '1.5e3'.",
                                                    "[column 2, row 17] Failed to parse cell '15garbage'.",
                                                    "[column 2, row 20] Failed to parse cell '-'."}));
}

TEST(ImportConversion, DoubleTimestampAndTextCells)
{
    // The same log takes the failures of all three conversions below, and one report at the end
    // lists them.
    run r{100};
    push_column_buffer d;
    ASSERT_TRUE(make_push_column_buffer(0, d));
    ASSERT_EQ(convert_import_array(texts({"1.5e3", ".5", "inf", "-Infinity", "nan", "1e400", "+1.5", "+inf", "2x",
                                          "0.2abc", "-0.30000000000000004", "1e-3 "}),
                                   d, {"p", 0}, 0, 0, r.messages, r.log),
              zdr_e_ok);
    // values_of returns by value; binding the result to a const reference keeps it alive to the
    // end of the test.
    const auto& dv = values_of<double>(d);
    EXPECT_EQ(dv[0], 1500.0);
    EXPECT_EQ(dv[1], 0.5);
    // All eight become NaN, but for two reasons. Indices 2, 3, 4 and 7 are null tokens and leave
    // no message; 5, 6, 8 and 9 are failed cells and appear in the report. So "+inf" passes as a
    // null while "+1.5" fails on its sign.
    for (const int i : {2, 3, 4, 5, 6, 7, 8, 9}) EXPECT_TRUE(std::isnan(dv[static_cast<std::size_t>(i)])) << i;
    // In doubles 0.1 + 0.2 is 0.30000000000000004, not 0.3, so the exact comparison shows that the
    // last digit of the text counts.
    EXPECT_EQ(dv[10], -(0.1 + 0.2));
    EXPECT_EQ(dv[11], 0.001);

    push_column_buffer t;
    ASSERT_TRUE(make_push_column_buffer(3, t));
    ASSERT_EQ(convert_import_array(texts({"", "2020-13-45", "yesterday", "2024-05-01T00:00:16Zjunk",
                                          "2024-02-30T00:00:18Z", "2016-03-12 00:00:00.0864"}),
                                   t, {"ts", 3}, 0, 1, r.messages, r.log),
              zdr_e_ok);
    const auto& tv = values_of<zdr_timespec_t>(t);
    // Index 0 is the empty cell, a null without a message. The other four fail: a month 13, a
    // word, text after a complete time, and a 30 February.
    for (const int i : {0, 1, 2, 3, 4}) EXPECT_EQ(tv[static_cast<std::size_t>(i)].tv_sec, int64_null) << i;
    // 2016-03-12T00:00:00Z, from Python's datetime.
    EXPECT_EQ(tv[5].tv_sec, 1457740800);
    // The fraction is scaled by its place and not read as a count: .0864 s is 86,400,000 ns.
    EXPECT_EQ(tv[5].tv_nsec, 86'400'000);

    push_column_buffer s;
    ASSERT_TRUE(make_push_column_buffer(5, s));      // symbols are texts
    const auto cells = texts({" a b ", "", " \t "}); // the views point into it
    ASSERT_EQ(convert_import_array(cells, s, {"sym", 4}, 0, 2, r.messages, r.log), zdr_e_ok);
    const auto& sv = values_of<zdr_string_t>(s);
    EXPECT_EQ(std::string(sv[0].data, sv[0].length), "a b");
    for (const int i : {1, 2}) {
        EXPECT_NE(sv[static_cast<std::size_t>(i)].data, nullptr) << "an empty cell is the empty string, not null";
        EXPECT_EQ(sv[static_cast<std::size_t>(i)].length, 0u);
    }
    r.log.report();
    // Columns come in ascending order and rows ascend within each. Column 3 has no entry, since
    // none of its text cells fails.
    EXPECT_EQ(r.messages,
              (std::vector<std::string>{
                  "[column 1, row 6] Failed to parse cell '1e400'.", "[column 1, row 7] Failed to parse cell '+1.5'.",
                  "[column 1, row 9] Failed to parse cell '2x'.", "[column 1, row 10] Failed to parse cell '0.2abc'.",
                  "[column 2, row 2] Failed to parse cell '2020-13-45'.",
                  "[column 2, row 3] Failed to parse cell 'yesterday'.",
                  "[column 2, row 4] Failed to parse cell '2024-05-01T00:00:16Zjunk'.",
                  "[column 2, row 5] Failed to parse cell '2024-02-30T00:00:18Z'."}));
}

TEST(ImportConversion, TypedColumns)
{
    run r{0};
    push_column_buffer ts;
    ASSERT_TRUE(make_push_column_buffer(3, ts));
    // Micro- and milliseconds before and after the epoch; a null row.
    ASSERT_EQ(convert_import_array(fixed<std::int64_t>({value_kind::timestamp, time_unit::micro}, {1'500'000, -1, 0},
                                                       {true, true, false}),
                                   ts, {"t", 3}, 0, 0, r.messages, r.log),
              zdr_e_ok);
    // Conversion appends to the buffer: the three calls leave 3 + 1 + 1 = 5 rows in call order.
    // The third member of the type doesn't change the split: -1 ms gives the same pair in the next
    // test, where it is left out.
    ASSERT_EQ(convert_import_array(fixed<std::int64_t>({value_kind::timestamp, time_unit::milli, true}, {-1}), ts,
                                   {"t", 3}, 0, 0, r.messages, r.log),
              zdr_e_ok);
    // A date64 value counts milliseconds: 86,400,001 is 86,400 s and 1 ms, so the time within the
    // day is kept.
    ASSERT_EQ(convert_import_array(fixed<std::int64_t>({value_kind::date64}, {86'400'001}), ts, {"t", 3}, 0, 0,
                                   r.messages, r.log),
              zdr_e_ok);
    const auto& tv = values_of<zdr_timespec_t>(ts);
    // Before 1970 the fraction counts forward from the second before.
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected{
        {1, 500'000'000}, {-1, 999'999'000}, {int64_null, int64_null}, {-1, 999'000'000}, {86'400, 1'000'000}};
    // The sizes must agree before the loop, which indexes expected by the rows of tv.
    ASSERT_EQ(tv.size(), expected.size());
    for (std::size_t i = 0; i < tv.size(); ++i) {
        EXPECT_EQ(tv[i].tv_sec, expected[i].first) << i;
        EXPECT_EQ(tv[i].tv_nsec, expected[i].second) << i;
    }

    push_column_buffer i64;
    ASSERT_TRUE(make_push_column_buffer(2, i64));
    // Fractions are cut toward zero, so -2.9 becomes -2 and 3.99 becomes 3. NaN, infinity and
    // 1e19, which is above the int64 maximum of about 9.22e18, become null.
    ASSERT_EQ(convert_import_array(fixed<double>({value_kind::float64}, {-2.9, 1e19, std::nan(""), INFINITY, 3.99}),
                                   i64, {"q", 2}, 0, 0, r.messages, r.log),
              zdr_e_ok);
    EXPECT_EQ(values_of<std::int64_t>(i64), (std::vector<std::int64_t>{-2, int64_null, int64_null, int64_null, 3}));
    // Doubles without an int64 counterpart are plain nulls; none of them leads to a message.
    EXPECT_TRUE(r.messages.empty());
}

// Counts before and after 1970 in every unit a file stores, the int64
// extremes among them, become the instant they count with the nanoseconds
// in 0..999,999,999. Expected pairs: Python's divmod(value, units per
// second), the rest scaled to nanoseconds.
TEST(ImportConversion, TimesBeforeTheEpochSplitWithTheFractionForward)
{
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // The split rounds the seconds down: -1001 ms is -2 s plus 999 ms, where C++ division alone
    // would give -1 and a rest of -1. int64_null is an ordinary count in this table, because null
    // rows of a typed column are marked by the validity bitmap and not by a value.
    const struct {
        data_type type;
        std::int64_t value;
        std::int64_t seconds, nanoseconds;
    } cases[] = {
        {{value_kind::timestamp, time_unit::milli}, -1, -1, 999'000'000},
        {{value_kind::timestamp, time_unit::milli}, -1001, -2, 999'000'000},
        {{value_kind::timestamp, time_unit::milli}, -31'535'999'500, -31'536'000, 500'000'000}, // 1969-01-01T00:00:00.5
        {{value_kind::timestamp, time_unit::milli}, int64_null, -9'223'372'036'854'776, 192'000'000},
        {{value_kind::timestamp, time_unit::milli}, max, 9'223'372'036'854'775, 807'000'000},
        {{value_kind::timestamp, time_unit::micro, true}, -1, -1, 999'999'000},
        {{value_kind::timestamp, time_unit::micro}, -1'000'001, -2, 999'999'000},
        {{value_kind::timestamp, time_unit::micro}, -31'535'999'500'000, -31'536'000, 500'000'000},
        {{value_kind::timestamp, time_unit::micro}, int64_null, -9'223'372'036'855, 224'192'000},
        {{value_kind::timestamp, time_unit::micro}, max, 9'223'372'036'854, 775'807'000},
        {{value_kind::timestamp, time_unit::nano}, -1, -1, 999'999'999}, // 1969-12-31T23:59:59.999999999
        {{value_kind::timestamp, time_unit::nano}, -999'999'999, -1, 1},
        {{value_kind::timestamp, time_unit::nano}, -1'000'000'000, -1, 0},
        {{value_kind::timestamp, time_unit::nano}, -1'000'000'001, -2, 999'999'999},
        {{value_kind::timestamp, time_unit::nano}, -31'535'999'500'000'000, -31'536'000, 500'000'000},
        {{value_kind::timestamp, time_unit::nano}, int64_null, -9'223'372'037, 145'224'192},
        {{value_kind::timestamp, time_unit::nano}, max, 9'223'372'036, 854'775'807},
        {{value_kind::timestamp, time_unit::second}, -1, -1, 0},
        {{value_kind::date64}, -1, -1, 999'000'000},
        {{value_kind::date64}, -86'400'001, -86'401, 999'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", type_name(c.type), c.value));
        run r{0};
        // Both calls fill this one buffer, giving the rows value, null, value.
        push_column_buffer b;
        ASSERT_TRUE(make_push_column_buffer(3, b));
        // With a null row beside it, and without a validity bitmap.
        ASSERT_EQ(convert_import_array(fixed<std::int64_t>(c.type, {c.value, 0}, {true, false}), b, {"t", 3}, 0, 0,
                                       r.messages, r.log),
                  zdr_e_ok);
        ASSERT_EQ(convert_import_array(fixed<std::int64_t>(c.type, {c.value}), b, {"t", 3}, 0, 0, r.messages, r.log),
                  zdr_e_ok);
        const auto v = values_of<zdr_timespec_t>(b);
        ASSERT_EQ(v.size(), 3u);
        for (const std::size_t i : {0u, 2u}) {
            EXPECT_EQ(v[i].tv_sec, c.seconds) << i;
            EXPECT_EQ(v[i].tv_nsec, c.nanoseconds) << i;
        }
        // The value stored under the null row is 0, which would read as the epoch {0, 0}; the null
        // in both fields can only come from the bitmap.
        EXPECT_EQ(v[1].tv_sec, int64_null);
        EXPECT_EQ(v[1].tv_nsec, int64_null);
    }
}

// A binary or text value of a typed file is stored as it is: it goes into a
// blob or string column whole, a leading space and a trailing tab kept. A
// field of a text file is trimmed, whatever column it fills.
TEST(ImportConversion, TypedFileValuesKeepEveryByteAndTextFileFieldsAreTrimmed)
{
    // The explicit lengths matter for the cell that starts with a zero byte: built from the bare
    // literal, the string would end there and be empty.
    const std::vector<std::string> cells{std::string{"\x20\x62\x35\x09", 4}, " ", std::string{"\x00\xff ", 3}, "",
                                         "\t\tx"};
    // Only the blanks at the ends go. The zero byte and 0xff are content and stay.
    const std::vector<std::string> trimmed{"b5", "", std::string{"\x00\xff", 2}, "", "x"};
    enum class source { binary, typed_text, text_file };
    for (const std::int32_t type : {1, 4}) {
        for (const source from : {source::binary, source::typed_text, source::text_file}) {
            SCOPED_TRACE(fmt::format("column type {}, source {}", type, static_cast<int>(from)));
            run r{0};
            push_column_buffer b;
            ASSERT_TRUE(make_push_column_buffer(type, b));
            auto a = texts(cells);
            if (from == source::binary) a.type = {value_kind::binary};
            // This flag alone decides about trimming: typed_text and text_file have the same value
            // kind and the same bytes, and differ only here.
            a.cells_of_text_file = from == source::text_file;
            ASSERT_EQ(convert_import_array(a, b, {"x", type}, 0, 0, r.messages, r.log), zdr_e_ok);
            std::vector<std::string> got;
            if (type == 1) {
                for (const auto& v : values_of<zdr_blob_t>(b)) {
                    // Also holds for the empty cells: a value of length 0 still has a pointer,
                    // which tells it from a null.
                    ASSERT_NE(v.content, nullptr);
                    got.emplace_back(static_cast<const char*>(v.content), v.content_length);
                }
            } else {
                for (const auto& v : values_of<zdr_string_t>(b)) {
                    ASSERT_NE(v.data, nullptr);
                    got.emplace_back(v.data, v.length);
                }
            }
            EXPECT_EQ(got, from == source::text_file ? trimmed : cells);
            EXPECT_TRUE(r.messages.empty());
        }
    }
}

TEST(ImportConversion, UnsupportedPairsStopWithTheirMessage)
{
    // Each pair is refused by its types, whatever the value: even int32 to int64 and float to
    // double, which would lose nothing, aren't widened.
    const struct {
        column_array array;
        std::int32_t type;
        std::string message;
    } cases[] = {
        {fixed<std::int32_t>({value_kind::int32}, {1}), 2,
         "Unsupported conversion from 'int32' to 'int64' for column 2 ('x')."},
        {fixed<std::int64_t>({value_kind::timestamp, time_unit::nano}, {1}), 2,
         "Unsupported conversion from 'timestamp[ns]' to 'int64' for column 2 ('x')."},
        {fixed<std::int64_t>({value_kind::int64}, {1}), 5,
         "Unsupported conversion from 'int64' to 'string' for column 2 ('x')."},
        {fixed<float>({value_kind::float32}, {1}), 0,
         "Unsupported conversion from 'float' to 'double' for column 2 ('x')."},
    };
    for (const auto& c : cases) {
        run r{10};
        push_column_buffer b;
        ASSERT_TRUE(make_push_column_buffer(c.type, b));
        // A buffer made for type 5 also holds texts, so it is paired with a column described as
        // type 4, and the message names 'string'.
        const std::int32_t type = c.type == 5 ? 4 : c.type;
        EXPECT_EQ(convert_import_array(c.array, b, {"x", type}, 0, 1, r.messages, r.log), zdr_e_invalid_argument);
        // The refusal reaches messages without a call of report(): the conversion writes it there
        // itself, and only failed cells go through the log.
        EXPECT_EQ(r.messages, std::vector<std::string>{c.message});
    }
}

TEST(ImportConversion, TheLimitStopsAtTheCellThatPassesIt)
{
    run r{1};
    push_column_buffer b;
    ASSERT_TRUE(make_push_column_buffer(2, b));
    // With a limit of 1, "a" is the one failure allowed, "1" converts, and "b" is the second
    // failure and stops the call. "2" is never read, so its slot stays null although it is a valid
    // number.
    EXPECT_EQ(convert_import_array(texts({"a", "1", "b", "2"}), b, {"x", 2}, 1, 0, r.messages, r.log),
              zdr_e_invalid_argument);
    // Every row has its slot; those after the stop keep the null fill.
    EXPECT_EQ(values_of<std::int64_t>(b), (std::vector<std::int64_t>{int64_null, 1, int64_null, int64_null}));
    // The cell that passed the limit is counted too.
    EXPECT_EQ(r.log.problem_count(), 2u);
}

TEST(ImportConversion, ReportOrder)
{
    std::vector<std::string> messages;
    // The five entries stay below the limit of 10, so each add returns true. Unlike
    // convert_import_array, the log takes column and row numbers as they are to be printed.
    import_error_log log{10, messages};
    EXPECT_TRUE(log.add_problem(1, 2, "$timestamp cannot be null"));
    EXPECT_TRUE(log.add_failed_cell(3, 1, "z"));
    EXPECT_TRUE(log.add_failed_cell(2, 9, "y"));
    EXPECT_TRUE(log.add_invalid_row(4, false));
    EXPECT_TRUE(log.add_invalid_row(-1, true));
    log.report();
    // Invalid rows come first, in the order they were added, with "?" for the row -1. Failed cells
    // follow by column, then the other problems, although one of these was added first.
    EXPECT_EQ(messages, (std::vector<std::string>{"[row 4] Too many cells.", "[row ?] Not enough cells.",
                                                  "[column 2, row 9] Failed to parse cell 'y'.",
                                                  "[column 3, row 1] Failed to parse cell 'z'.",
                                                  "[column 1, row 2] $timestamp cannot be null."}));
}

// Decimals into a double column: the unscaled value times 10^-scale, the
// nearest double (each expected value is the compiler's reading of the
// decimal literal, itself correctly rounded); into any other column a
// refusal naming both types.
TEST(ImportConversion, DecimalsBecomeDoublesWithTheirScale)
{
    // 10^38 - 1, the largest unscaled value of 38 digits.
    const __int128 big = static_cast<__int128>(9'999'999'999'999'999'999ull) * 10'000'000'000'000'000'000ull +
                         9'999'999'999'999'999'999ull;
    // The unscaled value is an integer and the scale moves the point: 12345 with scale 2 is
    // 123.45. The results are compared exactly, so an error in the last bit would show.
    const struct {
        std::uint8_t precision, scale;
        __int128 unscaled;
        double expected;
    } cases[] = {
        {5, 2, 12345, 123.45},
        {5, 2, -12345, -123.45},
        {9, 9, 1, 1e-9},
        {18, 0, -999999999999999999ll, -999999999999999999.0},
        {38, 10, big, 9999999999999999999999999999.9999999999},
        {38, 38, -1, -1e-38},
        {4, 1, 0, 0.0},
    };
    column_array a;
    a.type = {value_kind::decimal};
    a.type.precision = 38;
    for (const auto& c : cases) {
        a.type.precision = c.precision;
        a.type.scale = c.scale;
        a.length = 2;
        // Two values of 16 bytes each. Assigning zeros clears the bytes of the previous case, and
        // the second value stays 0, so its NaN can only come from the bitmap.
        a.values.assign(32, 0);
        std::memcpy(a.values.data(), &c.unscaled, 16);
        a.validity = {0x01}; // the second row is null
        a.null_count = 1;
        run r{0};
        push_column_buffer b;
        ASSERT_TRUE(make_push_column_buffer(0, b));
        ASSERT_EQ(convert_import_array(a, b, {"p", 0}, 0, 0, r.messages, r.log), zdr_e_ok);
        const auto& v = values_of<double>(b);
        EXPECT_EQ(v[0], c.expected) << static_cast<int>(c.precision) << "," << static_cast<int>(c.scale);
        EXPECT_TRUE(std::isnan(v[1]));
    }
    // The array keeps its rows from the last case; only precision and scale change, and the
    // refusal must print both.
    a.type.precision = 18;
    a.type.scale = 4;
    for (const std::int32_t type : {2, 3, 4, 1}) {
        run r{10};
        push_column_buffer b;
        ASSERT_TRUE(make_push_column_buffer(type, b));
        EXPECT_EQ(convert_import_array(a, b, {"x", type}, 0, 1, r.messages, r.log), zdr_e_invalid_argument);
        EXPECT_EQ(r.messages, std::vector<std::string>{fmt::format(
                                  "Unsupported conversion from 'decimal128(18, 4)' to '{}' for column 2 ('x').",
                                  column_type_name(type))});
    }
}

// A cell of a binary column or one holding control characters shows its
// bytes escaped: no raw byte reaches a message. Valid UTF-8 stays as it is.
TEST(ImportConversion, FailedCellsShowNoRawBytes)
{
    run r{10};
    push_column_buffer b;
    ASSERT_TRUE(make_push_column_buffer(2, b));
    // The three cells cover a run of control and invalid bytes, a valid two-byte character
    // followed by an escape character, and a lone lead byte. Only the two-byte character may
    // appear unescaped.
    auto a = texts({std::string{"\x00\x01\xff\x7f", 4}, "caf\xc3\xa9\x1b[2J", "\xc3"});
    // Offsets and data are laid out alike for text and binary, so changing the type is enough.
    a.type = {value_kind::binary};
    ASSERT_EQ(convert_import_array(a, b, {"x", 2}, 0, 0, r.messages, r.log), zdr_e_ok);
    r.log.report();
    EXPECT_EQ(r.messages, (std::vector<std::string>{"[column 1, row 1] Failed to parse cell '\\x00\\x01\\xff\\x7f'.",
                                                    "[column 1, row 2] Failed to parse cell 'caf\xc3\xa9\\x1b[2J'.",
                                                    "[column 1, row 3] Failed to parse cell '\\xc3'."}));
}

TEST(ImportConversion, NullTokens)
{
    // Neither letter case nor marks around the word matter, as "NULL", "null", "$$missing!!" and
    // "__NA--" show. The empty text is a token as well.
    for (const std::string_view t :
         {"", "NULL", "null", "#N/A", "n/a", "-nan", "None.", "+inf", "(void)", "$$missing!!", "__NA--", "blank"})
        EXPECT_TRUE(is_null_token(t)) << t;
    // The whole text must be one token: a further letter or digit breaks it, and so do marks
    // between two words. Marks alone, as in "---", are no token, unlike the empty text.
    for (const std::string_view t : {"nullx", "missing1", "a", "---", "(void)(void)", "0"})
        EXPECT_FALSE(is_null_token(t)) << t;
}

} // namespace
} // namespace test_import_conversion
