// COPY and IMPORT through the query entry of a handle connected to three node doubles:
// the text formats with their options (expected text written by hand),
// Parquet files read back by the reference engine (rows, types, codecs, one
// row group over several batches, no row at all), doubles through CSV bit
// for bit, and the file system cases (missing parent directories, no rows,
// a directory as target, a failed COPY leaving the target as it was, the
// temporaries of killed writers); IMPORT of CSV and Parquet files (ours and
// the reference engine's, decimals among them) read back with SELECT, cells
// read whole, damaged files as bad input, and its errors: a failure before
// the first push stores nothing, one after it keeps what was pushed and
// says where it stopped.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/files/reference_engine.hpp"
#include "tests/support/node_ring.hpp"
#include "tests/support/python_oracle.hpp"
#include "zdr/api/run_query.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/files/parquet_reader.hpp"
#include "zdr/files/parquet_writer.hpp"
#include "zdr/zdr_api.h"

namespace test_copy {

namespace {

namespace fs = std::filesystem;
using test_files_support::reference_engine_installed;
using test_files_support::reference_rows;
using test_files_support::scratch_dir;

constexpr std::int64_t day = 1'704'067'200; // 2024-01-01T00:00:00Z
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t null_int = std::numeric_limits<std::int64_t>::min();

struct outcome {
    zdr_error_t code = zdr_e_ok;
    std::string message;
};

std::string read_file(const std::string& path)
{
    std::ifstream in{path, std::ios::binary};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out{path, std::ios::binary};
    out << bytes;
}

class CopyStatement : public zdr::test::ring_test {
protected:
    outcome run(const std::string& text)
    {
        outcome o;
        zdr_query_result_t* view = nullptr;
        o.code = zdr::query::run_query(*h, text.data(), text.data() + text.size(), &view);
        if (view != nullptr) {
            o.message.assign(view->message.data, view->message.length);
            h->tracker().untrack(view);
        }
        return o;
    }

    // The rows of a SELECT, one line each, cells joined by "|": int64 and
    // counts decimal, doubles as fmt prints them, timestamps as
    // seconds.nanoseconds, strings and blobs as their bytes (blobs in upper
    // case hexadecimal with `hex_blobs`), NULL.
    std::vector<std::string> select(const std::string& text, zdr_error_t* code = nullptr, bool hex_blobs = false)
    {
        zdr_query_result_t* view = nullptr;
        const zdr_error_t c = zdr::query::run_query(*h, text.data(), text.data() + text.size(), &view);
        if (code != nullptr) *code = c;
        std::vector<std::string> out;
        if (view == nullptr) return out;
        if (zdr::is_failure(c)) {
            out.push_back(fmt::format("{:#x} {}", static_cast<std::uint32_t>(c),
                                      std::string_view{view->message.data, view->message.length}));
            h->tracker().untrack(view);
            return out;
        }
        for (std::uint64_t r = 0; r < view->row_count; ++r) {
            std::string line;
            for (std::uint64_t k = 0; k < view->column_count; ++k) {
                const zdr_query_cell_t& cell = view->rows[r][k];
                if (k != 0) line += '|';
                switch (cell.type) {
                case zdr_query_cell_double: line += fmt::format("{}", cell.payload.double_); break;
                case zdr_query_cell_int64: line += std::to_string(cell.payload.int64_); break;
                case zdr_query_cell_count: line += std::to_string(cell.payload.count); break;
                case zdr_query_cell_timestamp:
                    line += fmt::format("{}.{:09}", cell.payload.timestamp.tv_sec, cell.payload.timestamp.tv_nsec);
                    break;
                case zdr_query_cell_string: line.append(cell.payload.string.data, cell.payload.string.length); break;
                case zdr_query_cell_blob:
                    if (hex_blobs)
                        for (std::size_t i = 0; i < cell.payload.blob.content_length; ++i)
                            line +=
                                fmt::format("{:02X}", static_cast<const unsigned char*>(cell.payload.blob.content)[i]);
                    else
                        line.append(static_cast<const char*>(cell.payload.blob.content),
                                    cell.payload.blob.content_length);
                    break;
                case zdr_query_cell_none: line += "NULL"; break;
                default: line += "?"; break;
                }
            }
            out.push_back(std::move(line));
        }
        h->tracker().untrack(view);
        return out;
    }

    // t: a DOUBLE, n INT64, s STRING, b BLOB, shard size 1h.
    void create_t()
    {
        const outcome o = run("CREATE TABLE t ($timestamp TIMESTAMP, a DOUBLE, n INT64, s STRING, b BLOB) "
                              "SHARD_SIZE = 1h");
        ASSERT_EQ(o.code, zdr_e_ok) << o.message;
    }

    struct rows {
        std::vector<zdr_timespec_t> times;
        std::vector<double> a;
        std::vector<std::int64_t> n;
        std::vector<std::string> s_text;
        std::vector<bool> s_null;
        std::vector<std::string> b_text;
    };

    void push(const std::string& table, rows& r)
    {
        std::vector<zdr_string_t> strings;
        std::vector<zdr_blob_t> blobs;
        for (std::size_t i = 0; i < r.times.size(); ++i) {
            strings.push_back({r.s_null[i] ? nullptr : r.s_text[i].data(), r.s_text[i].size()});
            blobs.push_back({r.b_text[i].empty() ? nullptr : r.b_text[i].data(), r.b_text[i].size()});
        }
        std::vector<zdr_exp_batch_push_column_t> columns = {{"a", zdr_column_type_double, r.a.data()},
                                                            {"n", zdr_column_type_int64, r.n.data()},
                                                            {"s", zdr_column_type_string, strings.data()},
                                                            {"b", zdr_column_type_blob, blobs.data()}};
        zdr_exp_batch_push_table_t t{};
        t.name = table.c_str();
        t.data = {r.times.size(), columns.size(), r.times.data(), columns.data()};
        t.creation = zdr_exp_batch_dont_create;
        ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &t, nullptr, 1), zdr_e_ok);
    }

    // Three rows: plain values, every null, characters the text formats escape.
    void push_small()
    {
        rows r;
        r.times = {{day, 0}, {day + 1, 5}, {day + 2, 250'000'000}};
        r.a = {1.5, nan, 1.0 / 3.0};
        r.n = {7, null_int, -3};
        r.s_text = {"a,b", "", std::string{"q\"t\\a\tb\nc;\xc3\xa9"}};
        r.s_null = {false, true, false};
        r.b_text = {"xy", "",
                    "\xff"
                    "A"};
        push("t", r);
    }
};

// Every text format and option against text written by hand.
TEST_F(CopyStatement, TextFormatsWriteEachRowAsOneEscapedLine)
{
    create_t();
    push_small();
    scratch_dir dir;
    struct text_case {
        const char* format;
        const char* columns;
        std::string expected;
    };
    const std::vector<text_case> cases = {
        {"CSV", "$timestamp, a, n, s, b",
         "$timestamp,a,n,s,b\n"
         "2024-01-01T00:00:00.000000000Z,1.5,7,a\\,b,xy\n"
         "2024-01-01T00:00:01.000000005Z,nan,-9223372036854775808,,\n"
         "2024-01-01T00:00:02.250000000Z,0.3333333333333333,-3,q\\\"t\\\\a\\tb\\nc;\\u00e9,A\n"},
        {"TSV", "s, n",
         "s\tn\n"
         "a,b\t7\n"
         "\t-9223372036854775808\n"
         "q\\\"t\\\\a\\tb\\nc;\\u00e9\t-3\n"},
        {"[DELIMITER = ';', WITH_HEADER = false]", "n, $table, s",
         "7;t;a,b\n"
         "-9223372036854775808;t;\n"
         "-3;t;q\\\"t\\\\a\\tb\\nc\\;\\u00e9\n"},
        {"[ESCAPE = '!', QUOTE = '|', WITH_HEADER = true]", "s",
         "s\n"
         "a!,b\n"
         "\n"
         "q\"t\\a!tb!nc;\\u00e9\n"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const text_case& c = cases[i];
        const std::string path = dir.file(fmt::format("out{}.txt", i));
        const outcome o = run(fmt::format("COPY (SELECT {} FROM t) INTO '{}' FORMAT {}", c.columns, path, c.format));
        ASSERT_EQ(o.code, zdr_e_ok) << c.format << ": " << o.message;
        EXPECT_EQ(read_file(path), c.expected) << c.format;
    }
}

// The file system around the target.
TEST_F(CopyStatement, TargetsParentsAndFailuresLeaveTheFileSystemAsExpected)
{
    create_t();
    push_small();
    scratch_dir dir;

    // Missing parent directories are made.
    const std::string nested = dir.file("x/y/out.csv");
    EXPECT_EQ(run(fmt::format("COPY (SELECT n FROM t) INTO '{}' FORMAT CSV", nested)).code, zdr_e_ok);
    EXPECT_EQ(read_file(nested), "n\n7\n-9223372036854775808\n-3\n");

    // No row in the range: an empty text file, header or not; a Parquet
    // file of no row (read back by the reference engine below).
    for (const char* format : {"CSV", "TSV", "PARQUET"}) {
        const std::string path = dir.file(fmt::format("empty.{}", format));
        const outcome o =
            run(fmt::format("COPY (SELECT n FROM t IN RANGE(2030-01-01, +1d)) INTO '{}' FORMAT {}", path, format));
        ASSERT_EQ(o.code, zdr_e_ok) << format << ": " << o.message;
        ASSERT_TRUE(fs::exists(path)) << format;
        if (std::string_view{format} == "PARQUET")
            EXPECT_GT(fs::file_size(path), 12u) << format;
        else
            EXPECT_EQ(fs::file_size(path), 0u) << format;
    }

    // A range restricts the rows.
    const std::string ranged = dir.file("ranged.csv");
    ASSERT_EQ(
        run(fmt::format("COPY (SELECT n FROM t IN RANGE(2024-01-01T00:00:01, +10s)) INTO '{}' FORMAT CSV", ranged))
            .code,
        zdr_e_ok);
    EXPECT_EQ(read_file(ranged), "n\n-9223372036854775808\n-3\n");

    // A failed COPY leaves what the target held.
    const std::string kept = dir.file("kept.csv");
    {
        std::ofstream{kept} << "old\n";
    }
    const outcome missing = run(fmt::format("COPY (SELECT n FROM nowhere) INTO '{}' FORMAT CSV", kept));
    EXPECT_TRUE(zdr::is_failure(missing.code));
    const outcome unknown = run(fmt::format("COPY (SELECT nope FROM t) INTO '{}' FORMAT PARQUET", kept));
    EXPECT_TRUE(zdr::is_failure(unknown.code));
    EXPECT_EQ(read_file(kept), "old\n");

    // A parent that is a file cannot be made: the file system's error, with
    // the local origin.
    const outcome under_file = run(fmt::format("COPY (SELECT n FROM t) INTO '{}/sub.csv' FORMAT CSV", kept));
    EXPECT_EQ(static_cast<std::uint32_t>(under_file.code) & 0xf0000000u, 0xe0000000u) << under_file.message;
    EXPECT_TRUE(zdr::is_failure(under_file.code));

    // A directory is no target; nothing is left beside it.
    const std::string folder = dir.file("folder");
    fs::create_directories(folder);
    for (const char* format : {"CSV", "PARQUET"}) {
        const outcome o = run(fmt::format("COPY (SELECT n FROM t) INTO '{}' FORMAT {}", folder, format));
        EXPECT_EQ(o.code, zdr_e_internal_local) << format << ": " << o.message;
        EXPECT_TRUE(fs::is_directory(folder));
    }
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator{fs::path{dir.file("")}}) entries += e.path().filename() != "x";
    EXPECT_EQ(entries, 6u); // three empty files, ranged.csv, kept.csv, folder
}

// A COPY whose client was killed left "<name>.tmp-<pid>-XXXXXX" beside its
// target: the next COPY to that target removes it, for every format, while
// the temporary of a live process (this test's parent) stays.
TEST_F(CopyStatement, ACopyRemovesTheTemporariesOfDeadWritersOfItsTarget)
{
    create_t();
    push_small();
    scratch_dir dir;
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(dead, &status, 0), dead);
    for (const char* format : {"CSV", "PARQUET"}) {
        const std::string target = dir.file(fmt::format("out.{}", format));
        const std::string leftover = fmt::format("{}.tmp-{}-k1ll3d", target, dead);
        const std::string live = fmt::format("{}.tmp-{}-al1ve0", target, ::getppid());
        write_file(leftover, "half a file");
        write_file(live, "being written");
        const outcome o = run(fmt::format("COPY (SELECT n FROM t) INTO '{}' FORMAT {}", target, format));
        ASSERT_EQ(o.code, zdr_e_ok) << format << ": " << o.message;
        EXPECT_FALSE(fs::exists(leftover)) << format;
        EXPECT_TRUE(fs::exists(live)) << format;
        EXPECT_TRUE(fs::exists(target)) << format;
    }
}

// The reference engine reads our Parquet files: rows, types and nulls in the
// statement's column order; each codec; 250000 rows over three batches in
// one row group.
TEST_F(CopyStatement, ParquetFilesReadBackInTheReferenceEngine)
{
    if (!reference_engine_installed()) GTEST_SKIP() << "the reference engine is not installed";
    create_t();
    push_small();
    scratch_dir dir;

    const std::string small = dir.file("small.parquet");
    ASSERT_EQ(run(fmt::format("COPY (SELECT b, $timestamp, s, n, a FROM t) INTO '{}' FORMAT PARQUET", small)).code,
              zdr_e_ok);
    const auto described = reference_rows(
        fmt::format("SELECT column_name, column_type FROM (DESCRIBE SELECT * FROM read_parquet('{}'))", small));
    ASSERT_TRUE(described.has_value());
    EXPECT_EQ(*described, (std::vector<std::string>{"b\tBLOB", "$timestamp\tTIMESTAMP_NS", "s\tVARCHAR", "n\tBIGINT",
                                                    "a\tDOUBLE"}));
    const auto repetition = reference_rows(fmt::format(
        "SELECT name, repetition_type FROM parquet_schema('{}') WHERE num_children IS NULL ORDER BY name", small));
    ASSERT_TRUE(repetition.has_value());
    EXPECT_EQ(*repetition, (std::vector<std::string>{"$timestamp\tREQUIRED", "a\tOPTIONAL", "b\tOPTIONAL",
                                                     "n\tOPTIONAL", "s\tOPTIONAL"}));
    const auto contents = reference_rows(fmt::format(
        "SELECT hex(b), epoch_ns(\"$timestamp\"), replace(replace(s, chr(10), '<LF>'), chr(9), '<TAB>'), n, a "
        "FROM read_parquet('{}') ORDER BY 2",
        small));
    ASSERT_TRUE(contents.has_value());
    EXPECT_EQ(*contents,
              (std::vector<std::string>{
                  "7879\t1704067200000000000\ta,b\t7\t1.5",
                  "NULL\t1704067201000000005\tNULL\tNULL\tNULL",
                  std::string{"FF41\t1704067202250000000\tq\"t\\a<TAB>b<LF>c;\xc3\xa9\t-3\t0.3333333333333333"},
              }));
}

// A COPY of no row to PARQUET is a Parquet file the reference engine opens
// as zero rows with the COPY columns, their types and their nullability;
// IMPORT of it stores nothing and succeeds. A column the table lacks still
// fails.
TEST_F(CopyStatement, AnEmptyParquetCopyIsAFileOfNoRows)
{
    if (!reference_engine_installed()) GTEST_SKIP() << "the reference engine is not installed";
    create_t();
    push_small();
    scratch_dir dir;
    const std::string path = dir.file("none.parquet");
    const outcome o = run(fmt::format(
        "COPY (SELECT b, $timestamp, s, n, a, $table FROM t IN RANGE(2030-01-01, +1d)) INTO '{}' FORMAT PARQUET",
        path));
    ASSERT_EQ(o.code, zdr_e_ok) << o.message;
    const auto count = reference_rows(fmt::format("SELECT count(*) FROM read_parquet('{}')", path));
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(*count, std::vector<std::string>{"0"});
    const auto described = reference_rows(
        fmt::format("SELECT column_name, column_type FROM (DESCRIBE SELECT * FROM read_parquet('{}'))", path));
    ASSERT_TRUE(described.has_value());
    EXPECT_EQ(*described, (std::vector<std::string>{"b\tBLOB", "$timestamp\tTIMESTAMP_NS", "s\tVARCHAR", "n\tBIGINT",
                                                    "a\tDOUBLE", "$table\tVARCHAR"}));
    const auto repetition = reference_rows(fmt::format(
        "SELECT name, repetition_type FROM parquet_schema('{}') WHERE num_children IS NULL ORDER BY name", path));
    ASSERT_TRUE(repetition.has_value());
    EXPECT_EQ(*repetition, (std::vector<std::string>{"$table\tREQUIRED", "$timestamp\tREQUIRED", "a\tOPTIONAL",
                                                     "b\tOPTIONAL", "n\tOPTIONAL", "s\tOPTIONAL"}));

    ASSERT_EQ(run("CREATE TABLE u ($timestamp TIMESTAMP, a DOUBLE, n INT64, s STRING, b BLOB) SHARD_SIZE = 1h").code,
              zdr_e_ok);
    const std::string back = dir.file("back.parquet");
    ASSERT_EQ(run(fmt::format("COPY (SELECT $timestamp, a, n, s, b FROM t IN RANGE(2030-01-01, +1d)) INTO '{}' "
                              "FORMAT PARQUET",
                              back))
                  .code,
              zdr_e_ok);
    const outcome imported = run(fmt::format("IMPORT INTO u FILES (URIS ['{}'], FORMAT PARQUET)", back));
    EXPECT_EQ(imported.code, zdr_e_ok) << imported.message;
    EXPECT_EQ(select("SELECT n FROM u"), std::vector<std::string>{});

    const outcome unknown = run(fmt::format(
        "COPY (SELECT nope FROM t IN RANGE(2030-01-01, +1d)) INTO '{}' FORMAT PARQUET", dir.file("nope.parquet")));
    EXPECT_TRUE(zdr::is_failure(unknown.code)) << unknown.message;
    EXPECT_FALSE(fs::exists(dir.file("nope.parquet")));
}

// Each codec of the handle's setting, over 250000 rows that the bulk read
// hands out in batches of 100000: one row group, every row, the codec named
// in the file's metadata. Expected sums from the closed forms of the pushed
// series (n = i, a = i / 4 for i < 250000).
TEST_F(CopyStatement, ParquetCodecsAndBatchesReadBackInTheReferenceEngine)
{
    if (!reference_engine_installed()) GTEST_SKIP() << "the reference engine is not installed";
    create_t();
    constexpr std::size_t count = 250'000;
    rows r;
    for (std::size_t i = 0; i < count; ++i) {
        r.times.push_back({day + static_cast<std::int64_t>(i / 1000), static_cast<std::int64_t>(i % 1000) * 1000});
        r.a.push_back(static_cast<double>(i) / 4);
        r.n.push_back(static_cast<std::int64_t>(i));
        r.s_text.push_back(i % 3 == 0 ? "x" : "yz");
        r.s_null.push_back(false);
        r.b_text.push_back("b");
    }
    push("t", r);
    scratch_dir dir;
    struct codec_case {
        zdr_parquet_compression_t codec;
        const char* name;
    };
    const std::vector<codec_case> cases = {{-1, "SNAPPY"}, {1, "GZIP"},    {2, "BROTLI"},
                                           {3, "ZSTD"},    {4, "LZ4_RAW"}, {5, "UNCOMPRESSED"}};
    for (const codec_case& c : cases) {
        if (c.codec >= 0) {
            ASSERT_EQ(zdr_option_set_parquet_compression(h.get(), c.codec), zdr_e_ok) << c.name;
        }
        const std::string path = dir.file(fmt::format("{}.parquet", c.name));
        const outcome o = run(fmt::format("COPY (SELECT $timestamp, n, a, s FROM t) INTO '{}' FORMAT PARQUET", path));
        ASSERT_EQ(o.code, zdr_e_ok) << c.name << ": " << o.message;
        const auto totals = reference_rows(
            fmt::format("SELECT count(*), sum(n), sum(a), sum(length(s)), min(epoch_ns(\"$timestamp\")), "
                        "max(epoch_ns(\"$timestamp\")) FROM read_parquet('{}')",
                        path));
        ASSERT_TRUE(totals.has_value()) << c.name;
        // sum(i) = 31249875000; sum(i / 4) = 7812468750; lengths: 83334 ones and 166666 twos.
        EXPECT_EQ(*totals, (std::vector<std::string>{"250000\t31249875000\t7812468750\t416666\t"
                                                     "1704067200000000000\t1704067449000999000"}))
            << c.name;
        const auto meta = reference_rows(fmt::format(
            "SELECT count(DISTINCT row_group_id), string_agg(DISTINCT compression, ',') FROM parquet_metadata('{}')",
            path));
        ASSERT_TRUE(meta.has_value()) << c.name;
        EXPECT_EQ(*meta, (std::vector<std::string>{fmt::format("1\t{}", c.name)})) << c.name;
    }
}

// Doubles through a CSV file and back: every price of a generated table
// (most of which need 17 significant digits), the extremes and the
// smallest subnormal come back with the same bits, and the reference engine
// reads the same doubles from the file as were stored (compared by their
// 17-digit texts, formatted apart from the library).
TEST_F(CopyStatement, CsvDoublesRoundTripThroughImportBitForBit)
{
    create_t();
    ASSERT_EQ(run("CREATE TABLE u ($timestamp TIMESTAMP, a DOUBLE, n INT64, s STRING, b BLOB) SHARD_SIZE = 1h").code,
              zdr_e_ok);
    rows r;
    const std::vector<double> extremes = {std::numeric_limits<double>::max(),
                                          -std::numeric_limits<double>::max(),
                                          std::numeric_limits<double>::min(),
                                          -std::numeric_limits<double>::denorm_min(),
                                          0.1 + 0.2,
                                          1e21,
                                          -1e-7,
                                          0.0};
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t i = 0; i < 30'000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const double price = i < extremes.size() ? extremes[i] : 40000.0 + static_cast<double>(x % 2'000'000) * 0.013;
        r.times.push_back({day + static_cast<std::int64_t>(i), static_cast<std::int64_t>(i % 1000) * 1'000'000});
        r.a.push_back(price);
        r.n.push_back(static_cast<std::int64_t>(i));
        r.s_text.push_back("s");
        r.s_null.push_back(false);
        r.b_text.push_back("b");
    }
    push("t", r);
    scratch_dir dir;
    const std::string path = dir.file("prices.csv");
    ASSERT_EQ(run(fmt::format("COPY (SELECT $timestamp, a, n, s, b FROM t) INTO '{}' FORMAT CSV", path)).code,
              zdr_e_ok);
    const outcome o = run(fmt::format("IMPORT INTO u FILES (URIS ['{}'], FORMAT CSV)", path));
    ASSERT_EQ(o.code, zdr_e_ok) << o.message;
    // The SELECT texts are the shortest that read back as each double:
    // equal texts are equal bits.
    const auto stored = select("SELECT $timestamp, a FROM t");
    ASSERT_EQ(stored.size(), r.a.size());
    EXPECT_EQ(select("SELECT $timestamp, a FROM u"), stored);

    if (!reference_engine_installed()) GTEST_SKIP() << "the reference engine is not installed";
    const auto read = reference_rows(
        fmt::format("SELECT n, printf('%.17g', a) FROM read_csv('{}', header = true, "
                    "columns = {{'ts': 'VARCHAR', 'a': 'DOUBLE', 'n': 'BIGINT', 's': 'VARCHAR', 'b': 'VARCHAR'}}) "
                    "ORDER BY n",
                    path));
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), r.a.size());
    for (std::size_t i = 0; i < r.a.size(); ++i) ASSERT_EQ((*read)[i], fmt::format("{}\t{:.17g}", i, r.a[i])) << i;
}

using ImportStatement = CopyStatement;

// A CSV with a byte-order mark, its columns in another order than the
// table's, null tokens and an empty field; a CSV without header (columns
// $timestamp, then the table's in their order) and a TSV; read back by
// SELECT against the rows written by hand.
TEST_F(ImportStatement, TextFilesLoadIntoTheTableWithTheirColumnsMappedByName)
{
    create_t();
    scratch_dir dir;
    const std::string with_header = dir.file("in.csv");
    write_file(with_header, "\xEF\xBB\xBFs,$timestamp,n,a,b\n"
                            "x,2024-01-01T00:00:00Z,7,1.5,ab\n"
                            "\"q,\"\"r\",2024-01-01T00:00:01.5Z,NULL,-0.25,\n");
    outcome o = run(fmt::format("IMPORT INTO t FILES (URIS ['{}'], FORMAT CSV)", with_header));
    ASSERT_EQ(o.code, zdr_e_ok) << o.message;
    const std::string no_header = dir.file("in2.csv");
    write_file(no_header, "2024-01-01T00:00:02Z;3;-9;z;bb\n");
    o = run(fmt::format("IMPORT INTO t FILES (URIS ['{}'], FORMAT [DELIMITER = ';', FIRST_ROW_IS_HEADER = false])",
                        no_header));
    ASSERT_EQ(o.code, zdr_e_ok) << o.message;
    const std::string tsv = dir.file("in.tsv");
    write_file(tsv, "$timestamp\ta\tn\ts\tb\n2024-01-01T00:00:03Z\t4\t5\ttab\tcc\n");
    o = run(fmt::format("IMPORT INTO t FILES (URIS ['{}'], FORMAT TSV, PUSH_MODE = ASYNC)", tsv));
    ASSERT_EQ(o.code, zdr_e_ok) << o.message;

    // A header and no row: success, nothing stored.
    const std::string only_header = dir.file("header.csv");
    write_file(only_header, "$timestamp,a,n,s,b\n");
    o = run(fmt::format("IMPORT INTO t FILES (URIS ['{}'])", only_header));
    ASSERT_EQ(o.code, zdr_e_ok) << o.message;

    EXPECT_EQ(select("SELECT $timestamp, a, n, s, b FROM t"),
              (std::vector<std::string>{"1704067200.000000000|1.5|7|x|ab", "1704067201.500000000|-0.25|NULL|q,\"r|NULL",
                                        "1704067202.000000000|3|-9|z|bb", "1704067203.000000000|4|5|tab|cc"}));
}

// Parquet files of the reference engine (codecs, dictionary and plain
// pages, nulls, microsecond timestamps, several row groups) and our own
// COPY output load with the right rows.
TEST_F(ImportStatement, ParquetFilesOfTheReferenceEngineAndOursLoad)
{
    if (!reference_engine_installed()) GTEST_SKIP() << "the reference engine is not installed";
    create_t();
    scratch_dir dir;
    const std::string theirs = dir.file("theirs.parquet");
    const auto wrote = reference_rows(
        fmt::format("COPY (SELECT make_timestamp(1704067200000000 + i * 1000000) AS \"$timestamp\", "
                    "CASE WHEN i % 4 = 0 THEN NULL ELSE i / 2 END::DOUBLE AS a, i::BIGINT AS n, "
                    "CASE WHEN i % 3 = 0 THEN 'even' ELSE 'odd' END AS s, 'b'::BLOB AS b FROM range(10) t(i)) "
                    "TO '{}' (FORMAT PARQUET, COMPRESSION ZSTD, ROW_GROUP_SIZE 4); SELECT 1",
                    theirs));
    ASSERT_TRUE(wrote.has_value());
    const outcome o = run(fmt::format("IMPORT INTO t FILES (URIS ['{}'], FORMAT PARQUET)", theirs));
    ASSERT_EQ(o.code, zdr_e_ok) << o.message;
    // i = 0..9, one second apart: a = i / 2 unless i % 4 == 0, s "even" when i % 3 == 0.
    EXPECT_EQ(select("SELECT $timestamp, a, n, s FROM t"),
              (std::vector<std::string>{"1704067200.000000000|NULL|0|even", "1704067201.000000000|0.5|1|odd",
                                        "1704067202.000000000|1|2|odd", "1704067203.000000000|1.5|3|even",
                                        "1704067204.000000000|NULL|4|odd", "1704067205.000000000|2.5|5|odd",
                                        "1704067206.000000000|3|6|even", "1704067207.000000000|3.5|7|odd",
                                        "1704067208.000000000|NULL|8|odd", "1704067209.000000000|4.5|9|even"}));

    // Our COPY output goes back into a second table unchanged.
    ASSERT_EQ(run("CREATE TABLE u ($timestamp TIMESTAMP, a DOUBLE, n INT64, s STRING, b BLOB) SHARD_SIZE = 1h").code,
              zdr_e_ok);
    const std::string ours = dir.file("ours.parquet");
    ASSERT_EQ(run(fmt::format("COPY (SELECT $timestamp, b, s, n, a FROM t) INTO '{}' FORMAT PARQUET", ours)).code,
              zdr_e_ok);
    const outcome back = run(fmt::format("IMPORT INTO u FILES (URIS ['{}'], FORMAT PARQUET)", ours));
    ASSERT_EQ(back.code, zdr_e_ok) << back.message;
    EXPECT_EQ(select("SELECT $timestamp, a, n, s, b FROM u"), select("SELECT $timestamp, a, n, s, b FROM t"));
}

// Every refusal, and the table holds nothing of the file after it.
TEST_F(ImportStatement, AFailedImportNamesTheProblemAndStoresNothing)
{
    create_t();
    scratch_dir dir;
    struct failure_case {
        const char* file;
        std::string bytes;
        const char* options;
        zdr_error_t code;
        std::string message; // contained in the statement's text
    };
    const std::string header = "$timestamp,a,n,s,b\n";
    const std::vector<failure_case> cases = {
        {"no_time.csv", "a,n,s,b\n1,2,x,y\n", "", zdr_e_invalid_argument, "Could not find column '$timestamp'."},
        {"extra.csv", "$timestamp,a,n,s,c\n", "", zdr_e_invalid_argument, "Could not find column 'c'."},
        {"short.csv", "$timestamp,a\n", "", zdr_e_invalid_argument, "Column count does not match: expected 5, got 2."},
        {"cell.csv", header + "2024-01-01T00:00:00Z,1,2,x,y\n2024-01-01T00:00:01Z,1,abc,x,y\n", "",
         zdr_e_invalid_argument, "[column 3, row 3] Failed to parse cell 'abc'."},
        {"time.csv", header + "2024-01-01T00:00:00Z,1,2,x,y\n,1,2,x,y\n", "", zdr_e_invalid_argument,
         "[column 1, row 3] $timestamp cannot be null."},
        {"fields.csv", header + "2024-01-01T00:00:00Z,1,2,x,y\n2024-01-01T00:00:01Z,1,2,x,y,z\n", "",
         zdr_e_invalid_argument, "Too many cells."},
        {"quote.csv", header + "2024-01-01T00:00:00Z,1,2,\"x,y\n", "", zdr_e_invalid_argument, "quote.csv"},
        {"corrupt.parquet", std::string{"PAR1\x01\x02\x03\x04\x05\x06\x07\x08PAR1", 16}, ", FORMAT PARQUET",
         zdr_e_invalid_argument, "corrupt.parquet"},
        {"mode.csv", header, ", PUSH_MODE = TRANSACTIONAL", zdr_e_invalid_argument,
         "Transactional IMPORT push mode is not supported. Use FAST or ASYNC instead."},
    };
    for (const failure_case& c : cases) {
        const std::string path = dir.file(c.file);
        write_file(path, c.bytes);
        const outcome o = run(fmt::format("IMPORT INTO t FILES (URIS ['{}']{})", path, c.options));
        EXPECT_EQ(o.code, c.code) << c.file << ": " << o.message;
        EXPECT_NE(o.message.find(c.message), std::string::npos) << c.file << ": " << o.message;
        EXPECT_EQ(select("SELECT n FROM t"), std::vector<std::string>{}) << c.file;
    }
    const outcome missing = run(fmt::format("IMPORT INTO t FILES (URIS ['{}'])", dir.file("none.csv")));
    EXPECT_EQ(missing.code, zdr_e_invalid_argument);
    EXPECT_EQ(missing.message, fmt::format("File '{}' does not exist.", dir.file("none.csv")));

    // Within MAX_ERRORS the bad cells are nulls, the long row is left out,
    // and the import succeeds with the rest.
    const std::string tolerated = dir.file("tolerated.csv");
    write_file(tolerated, header + "2024-01-01T00:00:00Z,x1,2,x,y\n2024-01-01T00:00:01Z,1,2,x,y,z\n"
                                   "2024-01-01T00:00:02Z,3,n4,s,b\n");
    const outcome o = run(fmt::format("IMPORT INTO t FILES (URIS ['{}'], MAX_ERRORS = 5)", tolerated));
    EXPECT_EQ(o.code, zdr_e_ok) << o.message;
    EXPECT_EQ(select("SELECT $timestamp, a, n FROM t"),
              (std::vector<std::string>{"1704067200.000000000|NULL|2", "1704067202.000000000|3|NULL"}));
}

// A text cell is read whole: a number or a time followed by more text, an
// impossible date and a field out of range are parse errors of that cell,
// named by row, column and text; without MAX_ERRORS the first one fails the
// import and nothing is stored, within MAX_ERRORS the cells are nulls, and
// each counts against the limit.
TEST_F(ImportStatement, TextCellsAreReadWhole)
{
    create_t();
    scratch_dir dir;
    const std::string header = "$timestamp,a,n,s,b\n";
    const std::string good = "2024-05-01T00:00:00Z,1,2,x,y\n";
    struct cell_case {
        std::string row;
        std::string message;
    };
    const std::vector<cell_case> cases = {
        {"2024-05-01T00:00:01Z,1,1.5e3,x,y", "[column 3, row 3] Failed to parse cell '1.5e3'."},
        {"2024-05-01T00:00:01Z,1,15garbage,x,y", "[column 3, row 3] Failed to parse cell '15garbage'."},
        {"2024-05-01T00:00:01Z,0.2abc,2,x,y", "[column 2, row 3] Failed to parse cell '0.2abc'."},
        {"2024-05-01T00:00:16Zjunk,1,2,x,y", "[column 1, row 3] Failed to parse cell '2024-05-01T00:00:16Zjunk'."},
        {"2024-02-30T00:00:18Z,1,2,x,y", "[column 1, row 3] Failed to parse cell '2024-02-30T00:00:18Z'."},
        {"2024-05-01T24:00:00Z,1,2,x,y", "[column 1, row 3] Failed to parse cell '2024-05-01T24:00:00Z'."},
        {"2024-05-01T00:00:01Z,1,9223372036854775808,x,y",
         "[column 3, row 3] Failed to parse cell '9223372036854775808'."},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string path = dir.file(fmt::format("cell{}.csv", i));
        write_file(path, header + good + cases[i].row + "\n");
        const outcome o = run(fmt::format("IMPORT INTO t FILES (URIS ['{}'])", path));
        EXPECT_EQ(o.code, zdr_e_invalid_argument) << cases[i].row << ": " << o.message;
        EXPECT_NE(o.message.find(cases[i].message), std::string::npos) << o.message;
        EXPECT_EQ(select("SELECT n FROM t"), std::vector<std::string>{}) << cases[i].row;
    }

    // Three bad cells: MAX_ERRORS 2 fails on the third, 3 stores them as
    // nulls beside the cells that were whole.
    const std::string tolerated = dir.file("tolerated.csv");
    write_file(tolerated, header + "2024-05-01T00:00:00Z,0.2abc,7,x,y\n2024-05-01T00:00:01Z,2.5,15garbage,x,y\n"
                                   "2024-05-01T00:00:02Z,1e3,1.5e3,x,y\n");
    const outcome over = run(fmt::format("IMPORT INTO t FILES (URIS ['{}'], MAX_ERRORS = 2)", tolerated));
    EXPECT_EQ(over.code, zdr_e_invalid_argument) << over.message;
    EXPECT_EQ(select("SELECT n FROM t"), std::vector<std::string>{});
    const outcome within = run(fmt::format("IMPORT INTO t FILES (URIS ['{}'], MAX_ERRORS = 3)", tolerated));
    EXPECT_EQ(within.code, zdr_e_ok) << within.message;
    EXPECT_EQ(select("SELECT $timestamp, a, n FROM t"),
              (std::vector<std::string>{"1714521600.000000000|NULL|7", "1714521601.000000000|2.5|NULL",
                                        "1714521602.000000000|1000|NULL"}));
}

// The reference engine's own CSV of a TIMESTAMP column writes a space, not
// "T", and drops the trailing zeros of the fraction: every time loads as
// the engine reads it back from the same file, doubles bit for bit.
TEST_F(ImportStatement, ReferenceEngineCsvTimesLoadWhole)
{
    if (!reference_engine_installed()) GTEST_SKIP() << "the reference engine is not installed";
    ASSERT_EQ(run("CREATE TABLE e ($timestamp TIMESTAMP, a DOUBLE) SHARD_SIZE = 1d").code, zdr_e_ok);
    scratch_dir dir;
    const std::string path = dir.file("engine.csv");
    const auto expected = reference_rows(fmt::format(
        "COPY (SELECT make_timestamp(1457740800000000 + i * 86401 + i * i * 7) AS \"$timestamp\", i::DOUBLE / 7 - 3 AS "
        "a "
        "FROM range(500) t(i)) TO '{0}' (HEADER); "
        "SELECT epoch_ns(\"$timestamp\") // 1000000000, epoch_ns(\"$timestamp\") % 1000000000, printf('%.17g', a) "
        "FROM read_csv('{0}', header = true) ORDER BY 1, 2",
        path));
    ASSERT_TRUE(expected.has_value());
    ASSERT_EQ(expected->size(), 500u);
    // The file holds the space form (row 2 of it, written by the engine).
    const std::string text = read_file(path);
    ASSERT_NE(text.find("\n2016-03-12 00:00:00.086408,"), std::string::npos) << text.substr(0, 200);

    const outcome o = run(fmt::format("IMPORT INTO e FILES (URIS ['{}'])", path));
    ASSERT_EQ(o.code, zdr_e_ok) << o.message;
    const auto got = select("SELECT $timestamp, a FROM e");
    ASSERT_EQ(got.size(), expected->size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::string& row = got[i];
        const auto dot = row.find('.');
        const auto bar = row.find('|');
        double a = 0;
        std::from_chars(row.data() + bar + 1, row.data() + row.size(), a);
        EXPECT_EQ(fmt::format("{}\t{}\t{:.17g}", row.substr(0, dot), std::stoll(row.substr(dot + 1, bar - dot - 1)), a),
                  (*expected)[i])
            << i;
    }
}

// DECIMAL columns of another engine's Parquet file (on INT32, INT64 and
// 16-byte arrays, with nulls and signed extremes) load into DOUBLE columns
// as the nearest double of each decimal, which Python's Decimal computes
// beside the test; a DECIMAL into an INT64 column is refused with the
// column, both types and no bytes of the file.
TEST_F(ImportStatement, ParquetDecimalsLoadIntoDoubleColumns)
{
    if (!reference_engine_installed()) GTEST_SKIP() << "the reference engine is not installed";
    ASSERT_EQ(run("CREATE TABLE d ($timestamp TIMESTAMP, x DOUBLE, y DOUBLE, z DOUBLE, n INT64) SHARD_SIZE = 1h").code,
              zdr_e_ok);
    const std::vector<std::array<const char*, 3>> values = {
        {"-999.9", "-999999999999999.999", "-9999999999999999999999999999.9999999999"},
        {"0.1", "0.001", "0.0000000001"},
        {"NULL", "123456789012345.678", "NULL"},
        {"999.9", "NULL", "9999999999999999999999999999.9999999999"},
        {"-0.3", "-0.007", "12345678901234567890.0123456789"},
    };
    std::string rows;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) rows += " UNION ALL ";
        const auto literal = [](const char* v, const char* type) {
            return std::string{v} == "NULL" ? fmt::format("NULL::{}", type) : fmt::format("'{}'::{}", v, type);
        };
        rows += fmt::format("SELECT make_timestamp({}) AS \"$timestamp\", {} AS x, {} AS y, {} AS z, {}::BIGINT AS n",
                            1704067200000000 + static_cast<std::int64_t>(i) * 1000000,
                            literal(values[i][0], "DECIMAL(4,1)"), literal(values[i][1], "DECIMAL(18,3)"),
                            literal(values[i][2], "DECIMAL(38,10)"), i);
    }
    scratch_dir dir;
    const std::string path = dir.file("decimals.parquet");
    const auto types = reference_rows(fmt::format(
        "COPY ({}) TO '{}' (FORMAT PARQUET); SELECT name, type FROM parquet_schema('{}') WHERE name IN ('x', 'y', 'z') "
        "ORDER BY name",
        rows, path, path));
    ASSERT_TRUE(types.has_value());
    EXPECT_EQ(*types, (std::vector<std::string>{"x\tINT32", "y\tINT64", "z\tFIXED_LEN_BYTE_ARRAY"}));

    const outcome o = run(fmt::format("IMPORT INTO d FILES (URIS ['{}'], FORMAT PARQUET)", path));
    ASSERT_EQ(o.code, zdr_e_ok) << o.message;
    std::string texts;
    for (const auto& row : values)
        for (const char* v : row) texts += std::string{v} + "\n";
    const auto nearest = zdr::test::run_python_oracle("tests/query/executors/decimal_doubles.py", texts);
    ASSERT_EQ(nearest.size(), values.size() * 3);
    const auto got = select("SELECT x, y, z FROM d");
    ASSERT_EQ(got.size(), values.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        std::vector<std::string> cells;
        for (std::size_t at = 0;;) {
            const auto bar = got[i].find('|', at);
            cells.push_back(got[i].substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
        ASSERT_EQ(cells.size(), 3u);
        for (std::size_t c = 0; c < 3; ++c) {
            const std::string& want = nearest[i * 3 + c];
            if (want == "NULL") {
                EXPECT_EQ(cells[c], "NULL") << i << "," << c;
                continue;
            }
            double expected = 0, stored = 0;
            std::from_chars(want.data(), want.data() + want.size(), expected);
            std::from_chars(cells[c].data(), cells[c].data() + cells[c].size(), stored);
            EXPECT_EQ(stored, expected) << values[i][c] << ": " << cells[c] << " vs " << want;
        }
    }

    ASSERT_EQ(run("CREATE TABLE di ($timestamp TIMESTAMP, x DOUBLE, y INT64, z DOUBLE, n INT64) SHARD_SIZE = 1h").code,
              zdr_e_ok);
    const outcome refused = run(fmt::format("IMPORT INTO di FILES (URIS ['{}'], FORMAT PARQUET)", path));
    EXPECT_EQ(refused.code, zdr_e_invalid_argument);
    EXPECT_NE(refused.message.find("Unsupported conversion from 'decimal128(18, 3)' to 'int64' for column 3 ('y')."),
              std::string::npos)
        << refused.message;
    EXPECT_EQ(refused.message.find("Failed to parse cell"), std::string::npos) << refused.message;
    EXPECT_EQ(select("SELECT n FROM di"), std::vector<std::string>{});
}

// Damaged Parquet files are bad input (0xc2000018, as a malformed CSV row),
// with a message naming the file and what is wrong: a footer length beyond
// the file, a footer of garbage, a page header of garbage.
TEST_F(ImportStatement, DamagedParquetFilesAreBadInput)
{
    create_t();
    scratch_dir dir;
    const std::string valid = dir.file("valid.parquet");
    {
        std::vector<zdr_timespec_t> ts = {{day, 0}, {day + 1, 0}};
        std::vector<double> a = {1.5, -2};
        std::vector<std::int64_t> n = {1, 2};
        std::vector<zdr_string_t> s = {{"x", 1}, {"y", 1}};
        std::vector<zdr_blob_t> b = {{"p", 1}, {"q", 1}};
        zdr::files::parquet_file_writer w;
        zdr::files::parquet_write_options options;
        options.codec = 0; // uncompressed: the first page header is at byte 4
        ASSERT_TRUE(w.open(valid,
                           {{"$timestamp", zdr::files::column_kind::timestamp, false},
                            {"a", zdr::files::column_kind::float64},
                            {"n", zdr::files::column_kind::int64},
                            {"s", zdr::files::column_kind::string},
                            {"b", zdr::files::column_kind::blob}},
                           options)
                        .ok());
        ASSERT_TRUE(w.write({ts.data(), a.data(), n.data(), s.data(), b.data()}, 2).ok());
        ASSERT_TRUE(w.close().ok());
    }
    const std::string bytes = read_file(valid);
    ASSERT_GT(bytes.size(), 100u);
    struct damage {
        const char* file;
        std::string bytes;
        const char* what;
    };
    std::string long_footer = bytes;
    const std::uint32_t huge = 0x7fffffff;
    std::memcpy(long_footer.data() + long_footer.size() - 8, &huge, 4);
    std::uint32_t footer_length = 0;
    std::memcpy(&footer_length, bytes.data() + bytes.size() - 8, 4);
    std::string garbage_footer = bytes;
    for (std::size_t i = garbage_footer.size() - 8 - footer_length; i < garbage_footer.size() - 8; ++i)
        garbage_footer[i] = '\xff';
    std::string garbage_page = bytes;
    for (std::size_t i = 4; i < 12; ++i) garbage_page[i] = '\xff';
    const std::vector<damage> cases = {
        {"long_footer.parquet", long_footer, "footer length 2147483647 beyond the file"},
        {"garbage_footer.parquet", garbage_footer, "footer"},
        {"garbage_page.parquet", garbage_page, "page at byte 4"},
    };
    for (const damage& c : cases) {
        const std::string path = dir.file(c.file);
        write_file(path, c.bytes);
        const outcome o = run(fmt::format("IMPORT INTO t FILES (URIS ['{}'], FORMAT PARQUET)", path));
        EXPECT_EQ(o.code, zdr_e_invalid_argument) << c.file << ": " << o.message;
        EXPECT_NE(o.message.find(fmt::format("'{}'", path)), std::string::npos) << o.message;
        EXPECT_NE(o.message.find(c.what), std::string::npos) << o.message;
        EXPECT_EQ(select("SELECT n FROM t"), std::vector<std::string>{}) << c.file;
    }
}

// Rows i = 0..10999 one second apart from midnight (a = i / 8, n = i, s
// "x", b "y") in row groups of 1000 into `path`, row group `damaged`'s
// first page overwritten; returns where that page begins (the file's own
// metadata).
std::int64_t write_damaged_groups(const std::string& path, std::size_t damaged)
{
    constexpr std::size_t count = 11'000;
    std::vector<zdr_timespec_t> ts;
    std::vector<double> a;
    std::vector<std::int64_t> n;
    std::vector<zdr_string_t> s(count, zdr_string_t{"x", 1});
    std::vector<zdr_blob_t> b(count, zdr_blob_t{"y", 1});
    for (std::size_t i = 0; i < count; ++i) {
        ts.push_back({day + static_cast<std::int64_t>(i), 0});
        a.push_back(static_cast<double>(i) / 8);
        n.push_back(static_cast<std::int64_t>(i));
    }
    zdr::files::parquet_file_writer w;
    zdr::files::parquet_write_options options;
    options.codec = 0;
    options.max_rows_per_row_group = 1000;
    EXPECT_TRUE(w.open(path,
                       {{"$timestamp", zdr::files::column_kind::timestamp, false},
                        {"a", zdr::files::column_kind::float64},
                        {"n", zdr::files::column_kind::int64},
                        {"s", zdr::files::column_kind::string},
                        {"b", zdr::files::column_kind::blob}},
                       options)
                    .ok());
    EXPECT_TRUE(w.write({ts.data(), a.data(), n.data(), s.data(), b.data()}, count).ok());
    EXPECT_TRUE(w.close().ok());
    std::int64_t page = 0;
    {
        zdr::files::parquet_file_reader r;
        EXPECT_TRUE(r.open(path).ok());
        EXPECT_EQ(r.row_group_count(), 11u);
        page = r.metadata().row_groups[damaged].columns[0].meta.data_page_offset;
    }
    std::string bytes = read_file(path);
    for (std::size_t i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(page) + i] = '\xff';
    write_file(path, bytes);
    return page;
}

// IMPORT pushes as it reads, shard by shard: a file whose eleventh row
// group is damaged keeps the rows pushed before it and says how many and
// from which row it stopped. In the file of write_damaged_groups, into a
// table of one-hour shards: the first push follows the row group whose
// last time (3999 s) reaches the first shard's end (3600 s), the second the
// one ending at 7999 s (the window anchored at 4999 s ends at 7200 s); row
// group 9 (rows 9000..) is damaged, so rows 0..7999 are stored and row 8001
// (the first of row group 8, counted from 1) is the first that is not.
TEST_F(ImportStatement, AFailurePartWayKeepsWhatWasPushedAndSaysWhere)
{
    create_t();
    scratch_dir dir;
    const std::string path = dir.file("groups.parquet");
    const std::int64_t page = write_damaged_groups(path, 9);
    ASSERT_FALSE(::testing::Test::HasFailure());

    const outcome o = run(fmt::format("IMPORT INTO t FILES (URIS ['{}'], FORMAT PARQUET)", path));
    EXPECT_EQ(o.code, zdr_e_invalid_argument) << o.message;
    EXPECT_NE(o.message.find(fmt::format("page at byte {}", page)), std::string::npos) << o.message;
    EXPECT_NE(
        o.message.find(fmt::format("The import stopped at row 8001 of '{}': 8000 rows before it were stored.", path)),
        std::string::npos)
        << o.message;
    EXPECT_EQ(select("SELECT count(n), min(n), max(n) FROM t"), std::vector<std::string>{"8000|0|7999"});
}

// A symbol column of one push of 200,000 rows (more than its distinct texts
// are collected from in one pass): every row reads back with its own text,
// those first seen late in the file (rows 150,000 on) and the empty cells
// (null symbols) included. Expected lines made from the rows' rule here.
TEST_F(ImportStatement, AManyRowSymbolColumnReadsBackRowByRow)
{
    ASSERT_EQ(run("CREATE TABLE u ($timestamp TIMESTAMP, n INT64, sym SYMBOL(import_syms)) SHARD_SIZE = 1d").code,
              zdr_e_ok);
    constexpr int count = 200'000;
    const auto symbol_of = [](int i) -> std::string {
        if (i % 11 == 0) return "";
        if (i >= 150'000 && i % 3 == 0) return "late-" + std::to_string(i % 5);
        return "s" + std::to_string(i * 7 % 23);
    };
    std::string csv = "$timestamp,n,sym\n";
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) {
        const int second = i / 4;
        csv += fmt::format("2024-01-01T{:02}:{:02}:{:02}.{:09}Z,{},{}\n", second / 3600, second / 60 % 60, second % 60,
                           (i % 4) * 250'000'000, i - 100'000, symbol_of(i));
        const std::string sym = symbol_of(i);
        expected.push_back(fmt::format("{}|{}", i - 100'000, sym.empty() ? "NULL" : sym));
    }
    scratch_dir dir;
    const std::string path = dir.file("symbols.csv");
    write_file(path, csv);
    const outcome o = run(fmt::format("IMPORT INTO u FILES (URIS ['{}'], FORMAT CSV)", path));
    ASSERT_EQ(o.code, zdr_e_ok) << o.message;
    EXPECT_EQ(select("SELECT n, sym FROM u"), expected);
}

// A CSV file of three 10 MiB blocks, the next block read while this one is
// converted and pushed (four shard windows, so pushes in flight while the
// reading goes on): the rows left out and the bad cell are reported in the
// file's order whatever block they are in, and every other row is stored;
// an unterminated quote in the last block stops the import after the rows
// pushed before it, and says so. Expected figures from the rows' rule here.
TEST_F(ImportStatement, ACsvOfSeveralBlocksReportsAndStoresInFileOrder)
{
    create_t();
    constexpr int count = 230'000;
    const std::string note(80, 'w');
    const auto line_of = [&](int i) {
        const int ms = i * 60;
        return fmt::format("2024-01-01T{:02}:{:02}:{:02}.{:03}Z,{}.5,{},{},b{}\n", ms / 3'600'000, ms / 60'000 % 60,
                           ms / 1000 % 60, ms % 1000, i, i, note, i);
    };
    const std::string header = "$timestamp,a,n,s,b\n";
    std::string csv = header;
    for (int i = 0; i < count; ++i) {
        if (i == 3)
            csv += "2024-01-01T00:00:00.180Z,3.5,3,x,y,z\n"; // one cell too many (line 5)
        else if (i == 120'000)
            csv += "2024-01-01T02:00:00.000Z,1.5\n"; // too few (line 120002)
        else if (i == 200'000)
            csv += "2024-01-01T03:20:00.000Z,200000.5,x200000,s,b\n"; // a bad n (row 200000, see below)
        else
            csv += line_of(i);
    }
    ASSERT_GT(csv.size(), std::size_t{21} << 20);
    scratch_dir dir;
    const std::string path = dir.file("blocks.csv");
    write_file(path, csv);
    const outcome o = run(fmt::format("IMPORT INTO t FILES (URIS ['{}'], MAX_ERRORS = 5)", path));
    ASSERT_EQ(o.code, zdr_e_ok) << o.message;
    const std::size_t too_many = o.message.find("[row 5] Too many cells.");
    const std::size_t too_few = o.message.find("[row 120002] Not enough cells.");
    EXPECT_NE(too_many, std::string::npos) << o.message;
    EXPECT_NE(too_few, std::string::npos) << o.message;
    EXPECT_LT(too_many, too_few) << o.message;
    // A cell's row is numbered by the rows delivered: line 200002 less the
    // two rows left out before it.
    EXPECT_NE(o.message.find("[column 3, row 200000] Failed to parse cell 'x200000'."), std::string::npos) << o.message;
    const std::int64_t sum = std::int64_t{count} * (count - 1) / 2 - 3 - 120'000 - 200'000;
    EXPECT_EQ(select("SELECT count(a), count(n), sum(n) FROM t"),
              std::vector<std::string>{fmt::format("{}|{}|{}", count - 2, count - 3, sum)});

    // The same rows with a quote opened and never closed at row 210,000.
    ASSERT_EQ(run("DROP TABLE t").code, zdr_e_ok);
    create_t();
    std::string quoted = header;
    for (int i = 0; i < count; ++i) quoted += i == 210'000 ? "2024-01-01T03:30:00Z,1.5,1,\"open,b\n" : line_of(i);
    write_file(path, quoted);
    const outcome stopped = run(fmt::format("IMPORT INTO t FILES (URIS ['{}'])", path));
    EXPECT_EQ(stopped.code, zdr_e_invalid_argument) << stopped.message;
    EXPECT_NE(stopped.message.find("unterminated quote"), std::string::npos) << stopped.message;
    // Rows are pushed a few batches at a time: the stop is at the first row
    // not pushed, with every row before it stored.
    const std::size_t at = stopped.message.find("The import stopped at row ");
    ASSERT_NE(at, std::string::npos) << stopped.message;
    const long row = std::stol(stopped.message.substr(at + 26));
    const long stored = row - 2; // the header is line 1
    EXPECT_NE(stopped.message.find(fmt::format("{} rows before it were stored.", stored)), std::string::npos)
        << stopped.message;
    EXPECT_GT(stored, 0);
    EXPECT_LE(stored, 210'000);
    EXPECT_EQ(select("SELECT count(n), min(n), max(n) FROM t"),
              std::vector<std::string>{fmt::format("{}|0|{}", stored, stored - 1)});
}

// The nodes store a push's rows while the next ones are read; when that push
// fails, the import stops there as if it had waited: what the rows read
// meanwhile held (here the damaged row group 4, right after the first push
// of rows 1 to 4000) is not reported. Every node closes the connection of
// any push message instead of answering it.
TEST_F(ImportStatement, AFailedPushStopsTheImportBeforeTheRowsReadWhileItWasStored)
{
    create_t();
    scratch_dir dir;
    const std::string path = dir.file("groups.parquet");
    const std::int64_t page = write_damaged_groups(path, 4);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const auto closes_pushes = [](const zdr::chord::chord_message& m) {
        zdr::test::node::request_fault f;
        if (const auto* requests = std::get_if<zdr::chord::carrier_requests>(&m))
            for (const auto& r : *requests) {
                const std::string payload = r.payload_text();
                if (payload.size() >= 2 && static_cast<unsigned char>(payload[0]) == 144 && payload[1] == 0)
                    f.action = zdr::test::node::reply_action::close;
            }
        return f;
    };
    for (std::size_t i = 0; i < cluster->size(); ++i) cluster->node(i).set_request_hook(closes_pushes);

    const outcome o = run(fmt::format("IMPORT INTO t FILES (URIS ['{}'], FORMAT PARQUET)", path));
    for (std::size_t i = 0; i < cluster->size(); ++i) cluster->node(i).set_request_hook({});
    EXPECT_TRUE(zdr::is_failure(o.code)) << o.message;
    EXPECT_NE(o.message.find(fmt::format("The import stopped at row 1 of '{}': 0 rows before it were stored; the "
                                         "push of rows 1 to 4000 failed and may have stored some of them.",
                                         path)),
              std::string::npos)
        << o.message;
    EXPECT_EQ(o.message.find(fmt::format("page at byte {}", page)), std::string::npos) << o.message;
}

// The feed handler's trades table through both file forms: COPY to CSV and
// to Parquet, IMPORT each into a table of the same shape, and the three
// tables read back the same rows (symbols, texts, nulls, nanoseconds).
TEST_F(ImportStatement, FeedTableRoundTripsThroughCsvAndParquet)
{
    const char* shape = "($timestamp TIMESTAMP,trade_id INT64,maker_order_id STRING,taker_order_id STRING,sequence "
                        "INT64,side SYMBOL(coinbase_sides),price DOUBLE,size DOUBLE) SHARD_SIZE = 4h";
    for (const char* name : {"trades", "from_csv", "from_parquet"}) {
        const outcome o = run(fmt::format("CREATE TABLE {} {}", name, shape));
        ASSERT_EQ(o.code, zdr_e_ok) << name << ": " << o.message;
    }
    const std::vector<std::string> rows = {
        "1704067200.000000001|1|m-1|t-1|100|buy|42000.5|0.001",
        "1704070800.250000000|2|m-2|t-2|101|sell|42001.25|1.5",
        "1704081600.999999999|3|NULL|t-3|NULL|buy|NULL|2",
    };
    // Pushed through the C API as the feed handler does, then COPY'd out.
    std::vector<zdr_timespec_t> times = {{1704067200, 1}, {1704070800, 250'000'000}, {1704081600, 999'999'999}};
    std::vector<std::int64_t> trade_id = {1, 2, 3}, sequence = {100, 101, null_int};
    std::vector<zdr_string_t> maker = {{"m-1", 3}, {"m-2", 3}, {nullptr, 0}},
                              taker = {{"t-1", 3}, {"t-2", 3}, {"t-3", 3}};
    std::vector<zdr_string_t> side = {{"buy", 3}, {"sell", 4}, {"buy", 3}};
    std::vector<double> price = {42000.5, 42001.25, nan}, size = {0.001, 1.5, 2};
    std::vector<zdr_exp_batch_push_column_t> columns = {{"trade_id", zdr_column_type_int64, trade_id.data()},
                                                        {"maker_order_id", zdr_column_type_string, maker.data()},
                                                        {"taker_order_id", zdr_column_type_string, taker.data()},
                                                        {"sequence", zdr_column_type_int64, sequence.data()},
                                                        {"side", zdr_column_type_string, side.data()},
                                                        {"price", zdr_column_type_double, price.data()},
                                                        {"size", zdr_column_type_double, size.data()}};
    zdr_exp_batch_push_table_t t{};
    t.name = "trades";
    t.data = {times.size(), columns.size(), times.data(), columns.data()};
    ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &t, nullptr, 1), zdr_e_ok);

    const std::string all = "$timestamp, trade_id, maker_order_id, taker_order_id, sequence, side, price, size";
    scratch_dir dir;
    for (const auto& [format, table] : {std::pair{"CSV", "from_csv"}, std::pair{"PARQUET", "from_parquet"}}) {
        const std::string path = dir.file(fmt::format("trades.{}", format));
        outcome o = run(fmt::format("COPY (SELECT {} FROM trades) INTO '{}' FORMAT {}", all, path, format));
        ASSERT_EQ(o.code, zdr_e_ok) << format << ": " << o.message;
        o = run(fmt::format("IMPORT INTO {} FILES (URIS ['{}'], FORMAT {})", table, path, format));
        ASSERT_EQ(o.code, zdr_e_ok) << format << ": " << o.message;
    }
    for (const char* table : {"trades", "from_csv", "from_parquet"})
        EXPECT_EQ(select(fmt::format("SELECT {} FROM {}", all, table)), rows) << table;
}

// The reference engine's Parquet file with times before 1970 in each unit
// it writes (milliseconds, microseconds with and without the zone flag,
// nanoseconds), their fractions down to the nanosecond, blobs whose first
// or last byte is a blank, texts with blanks at their ends, and a null in
// every column: each time loads as the instant the engine reads, with the
// nanoseconds counted forward from the second, each text and blob whole,
// and a WHERE on a time before 1970 finds its row. The expected
// pairs are the engine's own, split by floor division in its SQL.
TEST_F(ImportStatement, ReferenceEngineTimesBeforeTheEpochAndBlobsLoadExactly)
{
    if (!reference_engine_installed()) GTEST_SKIP() << "the reference engine is not installed";
    ASSERT_EQ(run("CREATE TABLE pre ($timestamp TIMESTAMP, ms TIMESTAMP, us TIMESTAMP, tz TIMESTAMP, ns TIMESTAMP, "
                  "b BLOB, s STRING, n INT64) SHARD_SIZE = 1h")
                  .code,
              zdr_e_ok);
    scratch_dir dir;
    const std::string path = dir.file("pre.parquet");
    // Row i of each list; rows 25 minutes apart, over several shards.
    const std::string values =
        "SELECT i, make_timestamp(1704067200000000 + i * 1500000000) AS \"$timestamp\", "
        "[-1, -1001, -31535999500, 1, NULL, -62135596800000, 253402300799999, -86400001][i + 1] AS ms, "
        "[-1, -1000001, -31535999500000, NULL, 0, -62135596800000000, 1, -999999][i + 1] AS us, "
        "[-1, -999999999, -1000000001, -31535999500000000, NULL, -9000000000000000000, 9000000000000000000, 1]"
        "[i + 1] AS ns, "
        "['\\x20b5\\x09'::BLOB, '\\xFF\\x00A'::BLOB, ' '::BLOB, '\\x09'::BLOB, 'plain'::BLOB, NULL, 'x '::BLOB, "
        "'\\x00'::BLOB][i + 1] AS b, "
        "[' lead', 'trail\t', NULL, 'mid dle', 'x', 'y', 'z', 'w'][i + 1] AS s, "
        "[7, NULL, -9223372036854775807, 9223372036854775807, 0, -1, 1, 2][i + 1]::BIGINT AS n "
        "FROM range(8) r(i)";
    ASSERT_TRUE(reference_rows(fmt::format("COPY (SELECT \"$timestamp\", make_timestamp_ms(ms) AS ms, "
                                           "make_timestamp(us) AS us, make_timestamp(us)::TIMESTAMPTZ AS tz, "
                                           "make_timestamp_ns(ns) AS ns, b, s, n FROM ({})) TO '{}' (FORMAT PARQUET, "
                                           "ROW_GROUP_SIZE 3); SELECT 1",
                                           values, path))
                    .has_value());
    // Seconds and nanoseconds of a count of units, by floor division.
    const auto split = [](const char* v, const char* per) {
        return fmt::format(
            "CASE WHEN {0} IS NULL THEN 'NULL' ELSE (({0} - ((({0} % {1}) + {1}) % {1})) // {1})::VARCHAR "
            "|| '.' || lpad(((((({0} % {1}) + {1}) % {1}) * (1000000000 // {1})))::VARCHAR, 9, '0') END",
            v, per);
    };
    const auto expected = reference_rows(fmt::format(
        "SELECT {} || '|' || {} || '|' || {} || '|' || {} || '|' || {} || '|' || coalesce(hex(b), 'NULL') || '|' "
        "|| coalesce(s, 'NULL') || '|' || coalesce(n::VARCHAR, 'NULL') "
        "FROM read_parquet('{}') ORDER BY \"$timestamp\"",
        split("epoch_us(\"$timestamp\")", "1000000"), split("epoch_ms(ms)", "1000"), split("epoch_us(us)", "1000000"),
        split("epoch_us(tz)", "1000000"), split("epoch_ns(ns)", "1000000000"), path));
    ASSERT_TRUE(expected.has_value());
    ASSERT_EQ(expected->size(), 8u);
    // The engine reads what the lists say: row 0 is 1969-12-31T23:59:59.999 and so on.
    EXPECT_EQ((*expected)[0],
              "1704067200.000000000|-1.999000000|-1.999999000|-1.999999000|-1.999999999|20623509| lead|7");

    const outcome o = run(fmt::format("IMPORT INTO pre FILES (URIS ['{}'], FORMAT PARQUET)", path));
    ASSERT_EQ(o.code, zdr_e_ok) << o.message;
    EXPECT_EQ(select("SELECT $timestamp, ms, us, tz, ns, b, s, n FROM pre", nullptr, true), *expected);
    EXPECT_EQ(select("SELECT n FROM pre WHERE ns = 1969-12-31T23:59:59.999999999"), std::vector<std::string>{"7"});
    EXPECT_EQ(select("SELECT n FROM pre WHERE us = 1969-01-01T00:00:00.5"),
              std::vector<std::string>{"-9223372036854775807"});
}

} // namespace

} // namespace test_copy
