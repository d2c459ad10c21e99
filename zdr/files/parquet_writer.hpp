// Writer of Parquet files from result columns: one column chunk writer per
// column, row groups of at most `max_rows_per_row_group` rows (batches are
// appended to the current row group), the footer on close.
//
// Types: timestamp as INT64 annotated TIMESTAMP(NANOS, not adjusted to
// UTC); int64 as INT64; float64 as DOUBLE; string as BYTE_ARRAY annotated
// STRING; blob as BYTE_ARRAY. Nullable columns are optional, the others
// required.
//
// The file is written beside the target under a temporary name and renamed
// over it by close(), so a failed or abandoned write never leaves a partial
// or footer-less file at the target.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zdr/files/codecs.hpp"
#include "zdr/files/column_chunk_writer.hpp"
#include "zdr/files/result_columns.hpp"
#include "zdr/files/status.hpp"

namespace zdr::files {

struct parquet_write_options {
    std::int32_t codec = parquet::snappy;
    std::int32_t level = parquet::default_level_value;
    std::int64_t max_rows_per_row_group = 1'048'576;
    std::size_t page_bytes = 1u << 20;
    bool dictionary = true;
    bool empty_text_is_null = true;
};

// The codec numbers of the client's Parquet compression setting (0 Snappy,
// 1 gzip, 2 Brotli, 3 Zstandard, 4 LZ4 raw, 5 none) as Parquet codecs; -1
// for any other number.
[[nodiscard]] std::int32_t parquet_codec_of_setting(std::int32_t setting) noexcept;

class parquet_file_writer {
public:
    parquet_file_writer() = default;
    parquet_file_writer(const parquet_file_writer&) = delete;
    parquet_file_writer& operator=(const parquet_file_writer&) = delete;
    ~parquet_file_writer(); // abandons an unclosed file: the temporary is removed

    status open(const std::string& path, std::vector<column_layout> columns, parquet_write_options options = {});
    // One pointer per column to n values in the column's layout.
    status write(const std::vector<const void*>& columns, std::size_t n);
    // Ends the row group, writes the footer and puts the file in place.
    status close();
    void abandon() noexcept;

private:
    status flush_row_group();
    status write_bytes(const std::uint8_t* data, std::size_t size);

    std::string path_;
    std::string temp_path_;
    int fd_ = -1;
    std::uint64_t offset_ = 0;
    std::vector<column_layout> columns_;
    parquet_write_options options_;
    std::vector<std::unique_ptr<parquet::column_chunk_writer>> writers_;
    std::int64_t group_rows_ = 0;
    std::int64_t total_rows_ = 0;
    std::vector<parquet::row_group> groups_;
    std::vector<std::uint8_t> buffer_;
};

} // namespace zdr::files
