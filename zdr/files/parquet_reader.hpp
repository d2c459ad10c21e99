// Reader of Parquet files: flat schemas (required and optional leaf
// columns), data pages v1 and v2, PLAIN and dictionary encodings, every
// codec of the codec table. One record batch per row group.
//
// Types delivered: BOOLEAN as bool; INT32 as int32 (date32 for dates);
// INT64 as int64, or as a timestamp of its unit when annotated (with or
// without UTC adjustment); INT96 as timestamp[ns] (the legacy nanoseconds
// of the day and Julian day); FLOAT and DOUBLE; BYTE_ARRAY as string when
// annotated as text (STRING, ENUM, JSON), else binary; fixed-length byte
// arrays as binary; DECIMAL (on INT32, INT64 or byte arrays, at most 38
// digits) as decimal128 of its precision and scale.
//
// Every size the file states (footer length, chunk offsets and lengths,
// page sizes, value counts) is checked against the bytes there are before
// anything is allocated; a failure names the file and the place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zdr/files/byte_source.hpp"
#include "zdr/files/columnar.hpp"
#include "zdr/files/parquet_footer.hpp"
#include "zdr/files/status.hpp"

namespace zdr::files {

struct parquet_read_limits {
    std::uint64_t max_page_bytes = 512ull << 20; // one uncompressed page
    std::int64_t max_rows_per_row_group = 1ll << 27;
};

class parquet_file_reader {
public:
    status open(const std::string& path, parquet_read_limits limits = {});
    status open(std::unique_ptr<byte_source> source, std::string name, parquet_read_limits limits = {});

    [[nodiscard]] const std::vector<std::string>& column_names() const noexcept { return names_; }
    [[nodiscard]] const std::vector<data_type>& column_types() const noexcept { return types_; }
    [[nodiscard]] const parquet::file_metadata& metadata() const noexcept { return meta_; }
    [[nodiscard]] std::size_t row_group_count() const noexcept { return meta_.row_groups.size(); }

    status read_row_group(std::size_t index, record_batch& out);

private:
    struct leaf {
        parquet::schema_element element;
        int max_def = 0;
    };
    status read_column(std::size_t group, std::size_t column, std::int64_t rows, column_array& out);

    std::unique_ptr<byte_source> source_;
    std::string name_;
    parquet_read_limits limits_;
    parquet::file_metadata meta_;
    std::vector<leaf> leaves_;
    std::vector<std::string> names_;
    std::vector<data_type> types_;
    std::vector<std::uint8_t> chunk_;
    std::vector<std::uint8_t> page_;
};

} // namespace zdr::files
