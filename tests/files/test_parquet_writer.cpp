// The Parquet writer's edges: time points before 1970, beyond the
// nanosecond range and null, the client's codec numbers, row groups filled
// across batches, and the file that appears at the target only when
// complete.
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/files/reference_engine.hpp"
#include "zdr/files/parquet_reader.hpp"
#include "zdr/files/parquet_writer.hpp"

namespace test_parquet_writer {
namespace {

using namespace zdr::files;
using test_files_support::scratch_dir;

// Each time point as its count of nanoseconds, worked out by hand: before
// 1970 down to the smallest count, after it up to the largest; one beyond
// either end is refused.
TEST(ParquetWriter, TimePointsBeyondTheNanosecondRange)
{
    scratch_dir dir;
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const struct {
        zdr_timespec_t t;
        bool ok;
        std::int64_t stored;
    } cases[] = {
        {{9'223'372'036, 0}, true, 9'223'372'036'000'000'000},           // 2262-04-11T23:47:16
        {{9'223'372'036, 854'775'807}, true, 9'223'372'036'854'775'807}, // the largest count
        {{9'223'372'037, 0}, false, 0},                                  // 2262-04-11T23:47:17
        {{9'223'372'036, 854'775'808}, false, 0},                        // one past the largest count
        {{-9'223'372'037, 0}, false, 0},
        {{-1, 999'999'999}, true, -1},                               // 1969-12-31T23:59:59.999999999
        {{0, -1}, true, -1},                                         // the same, counted back
        {{-31'536'000, 500'000'000}, true, -31'535'999'500'000'000}, // 1969-01-01T00:00:00.5
        {{-9'223'372'037, 145'224'192}, true, min},                  // the smallest count
        {{-9'223'372'036, -854'775'808}, true, min},                 // the same, counted back
        {{-9'223'372'037, 145'224'191}, false, 0},                   // one before it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.t.tv_sec, c.t.tv_nsec));
        parquet_file_writer w;
        ASSERT_TRUE(w.open(dir.file("t.parquet"), {{"$timestamp", column_kind::timestamp, false}}).ok());
        const auto s = w.write({&c.t}, 1);
        EXPECT_EQ(s.ok(), c.ok);
        if (c.t.tv_sec == 9'223'372'037) {
            EXPECT_EQ(s.to_string(),
                      "Invalid: Could not store ZDR timestamp 2262-04-11T23:47:17.000000000 in Arrow timestamp "
                      "(an int64) : overflows after 2262-04-11T23:47:16.000000000");
            EXPECT_EQ(zdr::arrow_status_to_error(s), zdr_e_internal_local);
        }
        if (c.t.tv_nsec == 145'224'191) {
            EXPECT_EQ(s.to_string(),
                      "Invalid: Could not store ZDR timestamp 1677-09-21T00:12:43.145224191 in Arrow timestamp "
                      "(an int64) : overflows before 1677-09-21T00:12:43.145224192");
        }
        if (c.ok) {
            ASSERT_TRUE(w.close().ok());
            parquet_file_reader r;
            ASSERT_TRUE(r.open(dir.file("t.parquet")).ok());
            record_batch b;
            ASSERT_TRUE(r.read_row_group(0, b).ok());
            EXPECT_EQ(b.columns[0].value<std::int64_t>(0), c.stored);
        }
    }
}

// A time column with nulls: each null is a null of the file (not a count),
// the times before 1970 their counts; the reference engine reads the same.
TEST(ParquetWriter, NullTimesAreNullsOfTheFile)
{
    scratch_dir dir;
    const std::string path = dir.file("nulls.parquet");
    constexpr std::int64_t null = std::numeric_limits<std::int64_t>::min();
    const std::vector<zdr_timespec_t> row_times{{1'704'067'200, 0}, {1'704'067'201, 0}, {1'704'067'202, 0}};
    const std::vector<zdr_timespec_t> times{{null, null}, {-1, 999'999'999}, {-31'536'000, 500'000'000}};
    parquet_file_writer w;
    ASSERT_TRUE(
        w.open(path, {{"$timestamp", column_kind::timestamp, false}, {"t", column_kind::timestamp, true}}).ok());
    ASSERT_TRUE(w.write({row_times.data(), times.data()}, times.size()).ok());
    ASSERT_TRUE(w.close().ok());
    parquet_file_reader r;
    ASSERT_TRUE(r.open(path).ok());
    record_batch b;
    ASSERT_TRUE(r.read_row_group(0, b).ok());
    const column_array& t = b.columns[1];
    ASSERT_EQ(t.length, 3);
    EXPECT_EQ(t.null_count, 1);
    EXPECT_FALSE(t.is_valid(0));
    ASSERT_TRUE(t.is_valid(1) && t.is_valid(2));
    EXPECT_EQ(t.value<std::int64_t>(1), -1);
    EXPECT_EQ(t.value<std::int64_t>(2), -31'535'999'500'000'000);
    if (!test_files_support::reference_engine_installed()) GTEST_SKIP() << "reference engine not installed";
    const auto rows =
        test_files_support::reference_rows(fmt::format("SELECT epoch_ns(t), t::VARCHAR FROM read_parquet('{}')", path));
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, (std::vector<std::string>{"NULL\tNULL", "-1\t1969-12-31 23:59:59.999999999",
                                               "-31535999500000000\t1969-01-01 00:00:00.5"}));
}

TEST(ParquetWriter, CodecNumbersOfTheClientSetting)
{
    const std::int32_t expected[] = {parquet::snappy, parquet::gzip,    parquet::brotli,
                                     parquet::zstd,   parquet::lz4_raw, parquet::uncompressed};
    for (std::int32_t i = 0; i < 6; ++i) EXPECT_EQ(parquet_codec_of_setting(i), expected[i]);
    EXPECT_EQ(parquet_codec_of_setting(6), -1);
    EXPECT_EQ(parquet_codec_of_setting(-1), -1);
}

TEST(ParquetWriter, BatchesFillOneRowGroupAndTheFileAppearsWhenComplete)
{
    scratch_dir dir;
    const std::string path = dir.file("t.parquet");
    std::ofstream{path} << "earlier file";
    std::vector<std::int64_t> v(100'000);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int64_t>(i);
    parquet_file_writer w;
    ASSERT_TRUE(w.open(path, {{"v", column_kind::int64, true}}).ok());
    for (const std::size_t n : {100'000u, 100'000u, 50'000u}) ASSERT_TRUE(w.write({v.data()}, n).ok());
    EXPECT_EQ(std::filesystem::file_size(path), 12u) << "the target is untouched until close";
    ASSERT_TRUE(w.close().ok());
    parquet_file_reader r;
    ASSERT_TRUE(r.open(path).ok());
    ASSERT_EQ(r.row_group_count(), 1u);
    EXPECT_EQ(r.metadata().row_groups[0].num_rows, 250'000);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{std::filesystem::path{path}.parent_path()},
                            std::filesystem::directory_iterator{}),
              1);

    // Abandoned: neither the target nor a temporary is left.
    {
        parquet_file_writer a;
        ASSERT_TRUE(a.open(dir.file("gone.parquet"), {{"v", column_kind::int64, true}}).ok());
        ASSERT_TRUE(a.write({v.data()}, 10).ok());
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("gone.parquet")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{std::filesystem::path{path}.parent_path()},
                            std::filesystem::directory_iterator{}),
              1);
    std::filesystem::create_directory(dir.file("d"));
    parquet_file_writer d;
    EXPECT_FALSE(d.open(dir.file("d"), {{"v", column_kind::int64, true}}).ok());
}

} // namespace
} // namespace test_parquet_writer
