// Damaged Parquet files are bad input: every single byte of a small file
// of each codec flipped, and every cut of it, either still reads or fails
// with 0xc2000018 and a text naming the file; never with the code of an
// internal fault, never a crash (the sanitizer builds run this too).
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/files/reference_engine.hpp"
#include "zdr/files/parquet_import_reader.hpp"
#include "zdr/files/parquet_writer.hpp"

namespace test_parquet_damage {
namespace {

using namespace zdr::files;
using test_files_support::scratch_dir;

std::vector<std::uint8_t> small_file(std::int32_t codec)
{
    scratch_dir dir;
    const std::string path = dir.file("small.parquet");
    std::vector<zdr_timespec_t> ts = {{1'704'067'200, 0}, {1'704'067'201, 5}, {1'704'067'202, 0}};
    std::vector<double> a = {1.5, std::numeric_limits<double>::quiet_NaN(), -2.25};
    std::vector<std::int64_t> n = {INT64_MAX, std::numeric_limits<std::int64_t>::min(), -1};
    std::vector<zdr_string_t> s = {{"buy", 3}, {nullptr, 0}, {"buy", 3}};
    parquet_file_writer w;
    parquet_write_options o;
    o.codec = codec;
    EXPECT_TRUE(w.open(path,
                       {{"$timestamp", column_kind::timestamp, false},
                        {"a", column_kind::float64},
                        {"n", column_kind::int64},
                        {"s", column_kind::string}},
                       o)
                    .ok());
    EXPECT_TRUE(w.write({ts.data(), a.data(), n.data(), s.data()}, 3).ok());
    EXPECT_TRUE(w.close().ok());
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, {}};
}

// The code of opening and reading every batch, and the text of a failure.
zdr_error_t read_whole(std::vector<std::uint8_t> bytes, std::string& error)
{
    parquet_import_reader r;
    zdr_error_t code = r.open(memory_source(std::move(bytes)), "damaged.parquet");
    while (code == zdr_e_ok) {
        batch_ptr b;
        code = r.read_next(&b);
        if (!b) break;
    }
    error = r.last_error();
    return code;
}

TEST(ParquetDamage, EveryFlippedByteAndEveryCutIsBadInputOrReads)
{
    for (const std::int32_t codec : {parquet::uncompressed, parquet::snappy, parquet::zstd}) {
        const auto file = small_file(codec);
        ASSERT_GT(file.size(), 100u);
        std::size_t refused = 0;
        for (std::size_t i = 0; i < file.size(); ++i) {
            for (const std::uint8_t mask : {std::uint8_t{0xff}, std::uint8_t{0x01}}) {
                auto bytes = file;
                bytes[i] ^= mask;
                std::string error;
                const zdr_error_t code = read_whole(std::move(bytes), error);
                ASSERT_TRUE(code == zdr_e_ok || code == zdr_e_invalid_argument)
                    << "codec " << codec << ", byte " << i << ": " << std::hex << code << " " << error;
                if (code != zdr_e_ok) {
                    ++refused;
                    EXPECT_TRUE(error.starts_with("'damaged.parquet': ")) << error;
                }
            }
        }
        EXPECT_GT(refused, file.size() / 2) << codec;
        for (std::size_t n = 0; n < file.size(); ++n) {
            std::string error;
            const zdr_error_t code = read_whole({file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)}, error);
            EXPECT_EQ(code, zdr_e_invalid_argument) << "cut at " << n << ": " << error;
        }
    }
}

} // namespace
} // namespace test_parquet_damage
