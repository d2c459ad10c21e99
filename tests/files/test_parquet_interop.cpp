// Parquet files across tools: files this layer writes, with every codec,
// read by the reference engine with the same rows, types and nullability;
// files the reference engine writes (PLAIN and dictionary pages, nulls,
// several codecs and row groups, every timestamp unit) read by this layer
// with the rows the engine itself reads from them.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/files/reference_engine.hpp"
#include "zdr/files/parquet_import_reader.hpp"
#include "zdr/files/parquet_writer.hpp"

namespace test_parquet_interop {
namespace {

using namespace zdr::files;
using test_files_support::reference_rows;
using test_files_support::scratch_dir;

// The writer's null for an int64 column, so no real qty may take this value; expected_rows turns
// it into NULL.
constexpr std::int64_t int64_null = std::numeric_limits<std::int64_t>::min();

// One vector per column, in the shape the writer takes. The views in note and raw point into
// texts, so a table has to outlive its use, and a copy would still point at the strings of the
// table it was copied from.
struct table {
    std::vector<zdr_timespec_t> ts;
    std::vector<std::int64_t> qty;
    std::vector<double> price;
    std::vector<std::string> texts;
    std::vector<zdr_string_t> side;
    std::vector<zdr_string_t> note;
    std::vector<zdr_blob_t> raw;
};

// Rows with nulls in every nullable column, a repeating text (dictionary)
// and a varying one, negative times, and values that print exactly.
table make_table(std::size_t n)
{
    table t;
    static const char* sides[] = {"buy", "sell", "h\xC3\xA9"};
    t.texts.reserve(n);
    // All texts are in place before the first view is taken below: growing the vector later could
    // move short strings along with their characters.
    for (std::size_t i = 0; i < n; ++i) t.texts.push_back(fmt::format("note {}", i * 7919 % 100003));
    for (std::size_t i = 0; i < n; ++i) {
        const auto k = static_cast<std::int64_t>(i);
        // Row 0 lies at 1'457'739'800 s; row 9 has 1'111'111'101 % 1'000'000'000 = 111'111'101 ns,
        // so the nanoseconds wrap while the seconds go on by 3.
        t.ts.push_back({1'457'740'800 + k * 3 - 1000, (k * 123'456'789) % 1'000'000'000});
        // The null rules use different primes (11, 13, 17, 19, 23), so nulls of different columns
        // fall together on some rows and apart on others. Row 0 gives -7, a negative value.
        t.qty.push_back(i % 11 == 3 ? int64_null : k * 1000 - 7);
        // NaN is the null of a double. The others are multiples of 0.25, exact in binary, so row 1
        // prints as 100.25 even with 17 digits.
        t.price.push_back(i % 13 == 5 ? std::nan("") : 100.0 + static_cast<double>(k) * 0.25);
        // Only three distinct texts, one with a two-byte UTF-8 character; its length is counted in
        // bytes, so that one is 3 long. Null here is a null pointer.
        t.side.push_back(i % 17 == 2 ? zdr_string_t{nullptr, 0}
                                     : zdr_string_t{sides[i % 3], std::strlen(sides[i % 3])});
        // Null is given here in its other form, a length of zero behind a valid pointer;
        // expected_rows therefore tests the length for note and the pointer for side.
        t.note.push_back(i % 19 == 4 ? zdr_string_t{"", 0} : zdr_string_t{t.texts[i].data(), t.texts[i].size()});
        // Three bytes of the row's text, so a value that is not null is "not", or 6E6F74 in hex.
        t.raw.push_back(i % 23 == 6 ? zdr_blob_t{nullptr, 0} : zdr_blob_t{t.texts[i].data(), 3});
    }
    return t;
}

// The order has to match the pointers passed in write_table and the SELECT in written_rows_sql.
// The false makes $timestamp REQUIRED in the file; the others become OPTIONAL.
std::vector<column_layout> table_columns()
{
    return {{"$timestamp", column_kind::timestamp, false}, {"qty", column_kind::int64, true},
            {"price", column_kind::float64, true},         {"side", column_kind::string, true},
            {"note", column_kind::string, true},           {"raw", column_kind::blob, true}};
}

// Two upper-case digits per byte, as the engine's hex() prints them, so both sides compare as
// plain text.
std::string hex(const void* p, std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        fmt::format_to(std::back_inserter(s), "{:02X}", static_cast<const unsigned char*>(p)[i]);
    return s;
}

// The rows as the engine prints them for the query in `written_rows_sql`.
std::vector<std::string> expected_rows(const table& t)
{
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < t.ts.size(); ++i) {
        // Nanoseconds since 1970 fit 64 bits here: row 0 is 1'457'739'800'000'000'000, well under
        // the limit of about 9.22e18.
        const auto ns = t.ts[i].tv_sec * 1'000'000'000 + t.ts[i].tv_nsec;
        const std::string qty = t.qty[i] == int64_null ? "NULL" : std::to_string(t.qty[i]);
        const std::string price = std::isnan(t.price[i]) ? "NULL" : fmt::format("{:.17g}", t.price[i]);
        const std::string side = t.side[i].data == nullptr ? "NULL" : std::string{t.side[i].data, t.side[i].length};
        const std::string note = t.note[i].length == 0 ? "NULL" : std::string{t.note[i].data, t.note[i].length};
        const std::string raw = t.raw[i].content == nullptr ? "NULL" : hex(t.raw[i].content, t.raw[i].content_length);
        // Cells are joined by tabs in the column order of the query, because reference_rows gives
        // a row as one such line.
        rows.push_back(fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}", i, ns, qty, price, side, note, raw));
    }
    return rows;
}

// The result lines up with expected_rows cell by cell. row_number() counts from 1, hence the - 1
// to match the index there, and price goes through the same %.17g format on both sides.
std::string written_rows_sql(const std::string& file)
{
    return fmt::format("SELECT row_number() OVER () - 1, epoch_ns(\"$timestamp\"), qty, "
                       "CASE WHEN price IS NULL THEN NULL ELSE printf('%.17g', price) END, side, note, hex(raw) "
                       "FROM read_parquet('{}')",
                       file);
}

// Returns void because the ASSERT macros leave the function with a plain return.
void write_table(const std::string& path, const table& t, std::int32_t codec)
{
    parquet_file_writer w;
    parquet_write_options o;
    o.codec = codec;
    // 4000 rows become groups of 1500, 1500 and 1000; the codec test expects these 3 groups and
    // the statistics query divides by the same 1500, so change them together.
    o.max_rows_per_row_group = 1500; // several row groups
    o.page_bytes = 4096;             // several pages per chunk
    ASSERT_TRUE(w.open(path, table_columns(), o).ok());
    // Batches that do not line up with the row groups.
    const std::size_t n = t.ts.size();
    // The third batch holds rows 1400 to 2099 and so crosses the group border at 1500; with 4000
    // rows the last batch starts at 3500 and has 500.
    for (std::size_t at = 0; at < n; at += 700) {
        const std::size_t k = std::min<std::size_t>(700, n - at);
        // All columns advance by the same offset, and the pointers stand in the order of
        // table_columns.
        const auto s = w.write({t.ts.data() + at, t.qty.data() + at, t.price.data() + at, t.side.data() + at,
                                t.note.data() + at, t.raw.data() + at},
                               k);
        ASSERT_TRUE(s.ok()) << s.to_string();
    }
    // A Parquet file ends with its footer, so it is complete for a reader only after close has
    // succeeded.
    const auto s = w.close();
    ASSERT_TRUE(s.ok()) << s.to_string();
}

class ParquetInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the tests need not check for the
        // engine themselves.
        if (!test_files_support::reference_engine_installed()) GTEST_SKIP() << "reference engine not installed";
    }
    scratch_dir dir_;
};

TEST_F(ParquetInterop, FilesWrittenWithEveryCodecReadByTheReferenceEngine)
{
    const table t = make_table(4000);
    // Computed once, since the codec must not change a row.
    const auto expected = expected_rows(t);
    const struct {
        std::int32_t codec;
        // Also the codec name the engine reports in its metadata, which the last check compares,
        // so the spelling matters.
        const char* name;
    } codecs[] = {{parquet::uncompressed, "UNCOMPRESSED"},
                  {parquet::snappy, "SNAPPY"},
                  {parquet::gzip, "GZIP"},
                  {parquet::brotli, "BROTLI"},
                  {parquet::zstd, "ZSTD"},
                  {parquet::lz4_raw, "LZ4_RAW"}};
    for (const auto& c : codecs) {
        SCOPED_TRACE(c.name);
        const std::string file = dir_.file(fmt::format("t_{}.parquet", c.name));
        write_table(file, t, c.codec);
        const auto rows = reference_rows(written_rows_sql(file));
        ASSERT_TRUE(rows.has_value());
        // The sizes have to agree before the loop indexes both vectors.
        ASSERT_EQ(rows->size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ((*rows)[i], expected[i]) << "row " << i;

        // The filter drops the root element of the schema, leaving the six columns. The last cell
        // tells whether a logical type is set, which is what separates the text columns from raw,
        // as all three are BYTE_ARRAY.
        const auto schema = reference_rows(fmt::format("SELECT name, type, repetition_type, logical_type IS NOT NULL "
                                                       "FROM parquet_schema('{}') WHERE name <> 'schema'",
                                                       file));
        ASSERT_TRUE(schema.has_value());
        EXPECT_EQ(*schema,
                  (std::vector<std::string>{"$timestamp\tINT64\tREQUIRED\ttrue", "qty\tINT64\tOPTIONAL\tfalse",
                                            "price\tDOUBLE\tOPTIONAL\tfalse", "side\tBYTE_ARRAY\tOPTIONAL\ttrue",
                                            "note\tBYTE_ARRAY\tOPTIONAL\ttrue", "raw\tBYTE_ARRAY\tOPTIONAL\tfalse"}));
        // string_agg folds the column types into one row. TIMESTAMP_NS shows that the nanosecond
        // unit was kept.
        const auto types = reference_rows(
            fmt::format("SELECT string_agg(column_type, ',') FROM (DESCRIBE SELECT * FROM read_parquet('{}'))", file));
        ASSERT_TRUE(types.has_value());
        EXPECT_EQ(*types, (std::vector<std::string>{"TIMESTAMP_NS,BIGINT,DOUBLE,VARCHAR,VARCHAR,BLOB"}));
        // The codecs are gathered over all column chunks, so a single chunk with another codec
        // would add a second name to the list.
        const auto meta = reference_rows(fmt::format(
            "SELECT count(DISTINCT row_group_id), string_agg(DISTINCT compression, ',') FROM parquet_metadata('{}')",
            file));
        ASSERT_TRUE(meta.has_value());
        EXPECT_EQ(*meta, (std::vector<std::string>{fmt::format("3\t{}", c.name)}));
    }
}

TEST_F(ParquetInterop, StatisticsAgreeWithTheReferenceEngine)
{
    // Two full groups: rows 0 to 1499 and 1500 to 2999.
    const table t = make_table(3000);
    const std::string file = dir_.file("stats.parquet");
    write_table(file, t, parquet::snappy);
    // The engine's own aggregate per row group against the statistics we
    // wrote for it.
    const auto rows = reference_rows(fmt::format(
        "WITH s AS (SELECT row_group_id g, path_in_schema c, stats_min_value mn, stats_max_value mx, stats_null_count "
        "nc "
        "FROM parquet_metadata('{0}') WHERE path_in_schema IN ('qty', 'side')), "
        "d AS (SELECT (row_number() OVER () - 1) // 1500 g, qty, side FROM read_parquet('{0}')) "
        "SELECT count(*) FROM s WHERE NOT EXISTS (SELECT 1 FROM d WHERE d.g = s.g GROUP BY d.g HAVING "
        "(s.c = 'qty' AND min(qty)::VARCHAR = s.mn AND max(qty)::VARCHAR = s.mx AND count(*) - count(qty) = s.nc) OR "
        "(s.c = 'side' AND min(side) = s.mn AND max(side) = s.mx AND count(*) - count(side) = s.nc))",
        file));
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, std::vector<std::string>{"0"});
}

// Our rendering of one row of a batch, in the engine's text forms.
std::string render(const column_array& c, std::int64_t i)
{
    // Nulls are settled first, so no value is read from a null slot.
    if (!c.is_valid(i)) return "NULL";
    switch (c.type.kind) {
    case value_kind::boolean: return c.boolean(i) ? "true" : "false";
    case value_kind::int32:
    // A date is its number of days since 1970-01-01; the query subtracts that date to get the same
    // integer.
    case value_kind::date32: return std::to_string(c.value<std::int32_t>(i));
    case value_kind::int64: return std::to_string(c.value<std::int64_t>(i));
    // Widened to double before printing, as the query does with f::DOUBLE, so both print the same
    // 17 digits.
    case value_kind::float32: return fmt::format("{:.17g}", static_cast<double>(c.value<float>(i)));
    case value_kind::float64: return fmt::format("{:.17g}", c.value<double>(i));
    case value_kind::string: return std::string{c.text(i)};
    case value_kind::binary: {
        const auto v = c.text(i);
        return hex(v.data(), v.size());
    }
    case value_kind::date64:
    case value_kind::timestamp: {
        // Indexed by the unit's numeric value, so the factors must follow the order of its
        // enumerators, from seconds to nanoseconds. The product has to fit 64 bits, which limits
        // instants to about the years 1677 to 2262.
        static const std::int64_t to_ns[] = {1'000'000'000, 1'000'000, 1'000, 1};
        return std::to_string(c.value<std::int64_t>(i) * to_ns[static_cast<int>(c.type.unit)]);
    }
    case value_kind::decimal: {
        // The engine's text: the digits with the point `scale` from the end.
        const auto v = c.value<__int128>(i);
        // The magnitude is taken in unsigned arithmetic because the smallest __int128 has no
        // positive counterpart and negating it would overflow.
        auto u = v < 0 ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
                       : static_cast<unsigned __int128>(v);
        std::string digits;
        // The body runs before the test so that zero still yields the digit 0.
        do {
            digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
            u /= 10;
        } while (u != 0);
        const std::size_t scale = c.type.scale;
        // Pads until one digit stands before the point: 5 with scale 3 becomes 0005, then 0.005. A
        // value with enough digits is left alone: -2080 with scale 1 becomes -208.0.
        if (digits.size() <= scale) digits.insert(0, scale - digits.size() + 1, '0');
        if (scale != 0) digits.insert(digits.size() - scale, ".");
        return v < 0 ? "-" + digits : digits;
    }
    }
    // A kind without a case above ends here and shows up as a difference when the rows are
    // compared.
    return "?";
}

// Reads to the end and renders the rows as tab-separated lines like those of reference_rows. After
// a failure it returns the rows read so far, with the failure already recorded. batch_rows, if
// given, receives the row count of each batch.
std::vector<std::string> read_all(parquet_import_reader& r, std::vector<std::int64_t>* batch_rows = nullptr)
{
    std::vector<std::string> rows;
    for (;;) {
        batch_ptr b;
        const auto rc = r.read_next(&b);
        EXPECT_EQ(rc, zdr_e_ok) << r.last_error();
        // The end of the file is success with an empty batch pointer. A failure has to leave the
        // loop as well, since EXPECT does not stop the function.
        if (rc != zdr_e_ok || !b) break;
        if (batch_rows) batch_rows->push_back(b->rows);
        for (std::int64_t i = 0; i < b->rows; ++i) {
            std::string line;
            for (std::size_t c = 0; c < b->columns.size(); ++c) {
                if (c) line += '\t';
                line += render(b->columns[c], i);
            }
            rows.push_back(std::move(line));
        }
    }
    return rows;
}

TEST_F(ParquetInterop, FilesOfTheReferenceEngineReadWithItsRows)
{
    // Row 1 is 1.5, S1, text 7919, false, -499, 0.5, byte 01 and 2016-03-13. sym repeats 13 texts
    // while t varies, i32 is negative below row 500, and the halves in f are exact in a float.
    const std::string source =
        "SELECT i, CASE WHEN i % 7 = 0 THEN NULL ELSE i * 1.5 END::DOUBLE AS d, 'S' || (i % 13) AS sym, "
        "CASE WHEN i % 5 = 0 THEN NULL ELSE 'text ' || (i * 7919 % 100003) END AS t, (i % 3 = 0) AS flag, "
        "(i - 500)::INTEGER AS i32, (i * 0.5)::FLOAT AS f, ('\\x' || lpad(to_hex(i % 256), 2, '0'))::BLOB AS b, "
        "DATE '2016-03-12' + (i % 400)::INTEGER AS day FROM range(20000) r(i)";
    // Brings the columns into the forms render produces. The file name is filled in at run time,
    // hence fmt::runtime below.
    const std::string select = "SELECT i, CASE WHEN d IS NULL THEN NULL ELSE printf('%.17g', d) END, sym, t, flag, "
                               "i32, printf('%.17g', f::DOUBLE), "
                               "hex(b), day - DATE '1970-01-01' FROM read_parquet('{}')";
    const struct {
        const char* codec;
        // Appended as it stands to the COPY options, so a text that is not empty has to begin with
        // a comma.
        const char* dictionary; // the engine's own choice, or PLAIN forced
    } cases[] = {{"snappy", ""},
                 {"zstd", ""},
                 {"gzip", ""},
                 {"uncompressed", ""},
                 {"brotli", ""},
                 {"lz4", ""},
                 {"snappy", ", DICTIONARY_SIZE_LIMIT 1"},
                 // Data pages v2 with delta encoded integers and lengths.
                 {"snappy", ", PARQUET_VERSION v2"},
                 {"zstd", ", PARQUET_VERSION v2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}{}", c.codec, c.dictionary));
        // The length of the option text tells the three snappy files apart (0, 25 and 20) without
        // putting commas and spaces into a file name.
        const std::string file = dir_.file(fmt::format("ref_{}_{}.parquet", c.codec, std::strlen(c.dictionary)));
        ASSERT_TRUE(
            reference_rows(fmt::format("COPY ({}) TO '{}' (FORMAT parquet, COMPRESSION {}, ROW_GROUP_SIZE 4096{})",
                                       source, file, c.codec, c.dictionary))
                .has_value());
        // Read back from the file rather than from the source query, so both readers are compared
        // on the same bytes.
        const auto expected = reference_rows(fmt::format(fmt::runtime(select), file));
        ASSERT_TRUE(expected.has_value());
        parquet_import_reader r;
        ASSERT_EQ(r.open(file), zdr_e_ok) << r.last_error();
        EXPECT_EQ(std::vector<std::string>(r.column_names().begin(), r.column_names().end()),
                  (std::vector<std::string>{"i", "d", "sym", "t", "flag", "i32", "f", "b", "day"}));
        std::vector<std::int64_t> batches;
        const auto rows = read_all(r, &batches);
        ASSERT_EQ(rows.size(), expected->size());
        for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], (*expected)[i]) << "row " << i;
        // 20000 rows in groups of about 4096 cannot arrive as one batch; the bound leaves room for
        // how the groups are cut.
        EXPECT_GE(batches.size(), 4u);
        const auto& types = r.column_types();
        EXPECT_EQ(type_name(types[0]), "int64");
        EXPECT_EQ(type_name(types[2]), "string");
        EXPECT_EQ(type_name(types[4]), "bool");
        EXPECT_EQ(type_name(types[5]), "int32");
        EXPECT_EQ(type_name(types[6]), "float");
        EXPECT_EQ(type_name(types[7]), "binary");
        EXPECT_EQ(type_name(types[8]), "date32[day]");
    }
}

// DECIMAL columns on INT32, INT64 and 16-byte arrays, signed, with nulls,
// plain and dictionary pages of both versions: each unscaled value with its
// precision and scale, printed as the engine prints the decimal.
TEST_F(ParquetInterop, DecimalsReadAsTheEnginePrintsThem)
{
    // Row 0 is null in all three columns. d4 covers up to 999.9 either way, the full four digits.
    // Row 1 of d38 is the negative value with a 9 in all 38 places; the other rows are put
    // together as text, even ones negative, so that no digit is lost to a double.
    const std::string source =
        "SELECT CASE WHEN i % 9 = 0 THEN NULL ELSE ((i * 7919) % 19999 - 9999) / 10 END::DECIMAL(4,1) AS d4, "
        "CASE WHEN i % 11 = 0 THEN NULL ELSE (i * 104729 - 500000000) / 1000 END::DECIMAL(18,3) AS d18, "
        "CASE WHEN i % 13 = 0 THEN NULL WHEN i = 1 THEN '-9999999999999999999999999999.9999999999' "
        "ELSE (CASE WHEN i % 2 = 0 THEN '-' ELSE '' END || ((i::HUGEINT * 1234567890123456789012345) % "
        "10000000000000000000000000000)::VARCHAR || '.' || lpad(((i * 7919) % 10000000000)::VARCHAR, 10, '0')) "
        "END::DECIMAL(38,10) AS d38 "
        "FROM range(5000) r(i)";
    for (const char* options : {"", ", DICTIONARY_SIZE_LIMIT 1", ", PARQUET_VERSION v2"}) {
        SCOPED_TRACE(options);
        const std::string file = dir_.file(fmt::format("decimals_{}.parquet", std::strlen(options)));
        ASSERT_TRUE(reference_rows(
                        fmt::format("COPY ({}) TO '{}' (FORMAT parquet, ROW_GROUP_SIZE 2048{})", source, file, options))
                        .has_value());
        // Decimals need no printf: their text is exact, and render builds the same form from the
        // unscaled value.
        const auto expected = reference_rows(fmt::format("SELECT d4, d18, d38 FROM read_parquet('{}')", file));
        ASSERT_TRUE(expected.has_value());
        parquet_import_reader r;
        ASSERT_EQ(r.open(file), zdr_e_ok) << r.last_error();
        const auto rows = read_all(r);
        ASSERT_EQ(rows.size(), expected->size());
        for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], (*expected)[i]) << "row " << i;
        std::vector<std::string> names;
        for (const auto& t : r.column_types()) names.push_back(type_name(t));
        EXPECT_EQ(names, (std::vector<std::string>{"decimal128(4, 1)", "decimal128(18, 3)", "decimal128(38, 10)"}));
    }
}

TEST_F(ParquetInterop, TimestampsOfEveryUnitReadAsTheirInstants)
{
    const std::string file = dir_.file("units.parquet");
    // Row 0 lies 1.876544 s before 1970, so negative instants are covered, also in units too
    // coarse to hold the fraction. The step is one day and 123 microseconds, so the fraction
    // changes from row to row.
    ASSERT_TRUE(
        reference_rows(
            fmt::format("COPY (SELECT (TIMESTAMP '1969-12-31 23:59:58.123456' + to_microseconds(i * "
                        "86400000123))::TIMESTAMP_S s, "
                        "(TIMESTAMP '1969-12-31 23:59:58.123456' + to_microseconds(i * 86400000123))::TIMESTAMP_MS ms, "
                        "TIMESTAMP '1969-12-31 23:59:58.123456' + to_microseconds(i * 86400000123) us, "
                        "(TIMESTAMP '1969-12-31 23:59:58.123456' + to_microseconds(i * 86400000123))::TIMESTAMP_NS ns, "
                        "(TIMESTAMP '1969-12-31 23:59:58.123456' + to_microseconds(i * 86400000123))::TIMESTAMPTZ tz "
                        "FROM range(50) r(i)) TO '{}' (FORMAT parquet)",
                        file))
            .has_value());
    // epoch_ns brings the five units to nanoseconds, as render does, so row 0 of us is -1876544000
    // on both sides.
    const auto expected = reference_rows(fmt::format(
        "SELECT epoch_ns(s), epoch_ns(ms), epoch_ns(us), epoch_ns(ns), epoch_ns(tz) FROM read_parquet('{}')", file));
    ASSERT_TRUE(expected.has_value());
    parquet_import_reader r;
    ASSERT_EQ(r.open(file), zdr_e_ok) << r.last_error();
    EXPECT_EQ(read_all(r), *expected);
    std::vector<std::string> names;
    for (const auto& t : r.column_types()) names.push_back(type_name(t));
    // Seconds are stored in milliseconds by the engine; the zone flag follows
    // the file.
    EXPECT_EQ(names[2], "timestamp[us]");
    // The reader keeps the unit stored in the file instead of converting to a common one.
    EXPECT_EQ(names[3], "timestamp[ns]");
    // The zone is part of the type only; the values are still instants counted from 1970 in UTC.
    EXPECT_EQ(names[4], "timestamp[us, tz=UTC]");
}

} // namespace
} // namespace test_parquet_interop
