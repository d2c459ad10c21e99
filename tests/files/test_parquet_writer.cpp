// The Parquet writer's edges: time points beyond the nanosecond range, the
// client's codec numbers, row groups filled across batches, and the file
// that appears at the target only when complete.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/files/reference_engine.hpp"
#include "zdr/files/parquet_reader.hpp"
#include "zdr/files/parquet_writer.hpp"

namespace test_parquet_writer {
namespace {

using namespace zdr::files;
using test_files_support::scratch_dir;

TEST(ParquetWriter, TimePointsBeyondTheNanosecondRange)
{
    scratch_dir dir;
    const struct {
        zdr_timespec_t t;
        bool ok;
    } cases[] = {
        {{9'223'372'036, 0}, true},            // 2262-04-11T23:47:16, stored as 9223372036000000000
        {{9'223'372'036, 854'775'807}, true},  // the largest count
        {{9'223'372'037, 0}, false},           // 2262-04-11T23:47:17
        {{9'223'372'036, 854'775'808}, false}, // one past the largest count
        {{-9'223'372'037, 0}, false},
    };
    for (const auto& c : cases) {
        parquet_file_writer w;
        ASSERT_TRUE(w.open(dir.file("t.parquet"), {{"$timestamp", column_kind::timestamp, false}}).ok());
        const auto s = w.write({&c.t}, 1);
        EXPECT_EQ(s.ok(), c.ok) << c.t.tv_sec;
        if (c.t.tv_sec == 9'223'372'037) {
            EXPECT_EQ(s.to_string(),
                      "Invalid: Could not store ZDR timestamp 2262-04-11T23:47:17.000000000 in Arrow timestamp "
                      "(an int64) : overflows after 2262-04-11T23:47:16.000000000");
            EXPECT_EQ(zdr::arrow_status_to_error(s), zdr_e_internal_local);
        }
        if (c.ok) {
            ASSERT_TRUE(w.close().ok());
            parquet_file_reader r;
            ASSERT_TRUE(r.open(dir.file("t.parquet")).ok());
            record_batch b;
            ASSERT_TRUE(r.read_row_group(0, b).ok());
            EXPECT_EQ(b.columns[0].value<std::int64_t>(0), c.t.tv_sec * 1'000'000'000 + c.t.tv_nsec);
        }
    }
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
