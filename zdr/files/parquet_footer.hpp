// Parquet file metadata (the footer) and page headers: the records the
// reader and the writer use, decoded from and encoded to Thrift compact.
//
// File layout:
//   "PAR1" | column chunks (pages) ... | footer (FileMetaData, Thrift
//   compact) | footer length (4 bytes little-endian) | "PAR1"
// Only the fields the layer reads or writes are kept; others are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zdr/files/status.hpp"

namespace zdr::files::parquet {

enum physical_type : std::int32_t {
    boolean = 0,
    int32 = 1,
    int64 = 2,
    int96 = 3,
    float32 = 4,
    float64 = 5,
    byte_array = 6,
    fixed_len_byte_array = 7,
};

enum repetition : std::int32_t { required = 0, optional = 1, repeated = 2 };

enum encoding : std::int32_t {
    plain = 0,
    plain_dictionary = 2,
    rle = 3,
    bit_packed = 4,
    delta_binary_packed = 5,
    delta_length_byte_array = 6,
    delta_byte_array = 7,
    rle_dictionary = 8,
    byte_stream_split = 9,
};

enum codec : std::int32_t {
    uncompressed = 0,
    snappy = 1,
    gzip = 2,
    lzo = 3,
    brotli = 4,
    lz4_hadoop = 5,
    zstd = 6,
    lz4_raw = 7,
};

enum page_type : std::int32_t { data_page = 0, index_page = 1, dictionary_page = 2, data_page_v2 = 3 };

// Converted types the reader honours.
enum converted : std::int32_t {
    ct_utf8 = 0,
    ct_enum = 4,
    ct_decimal = 5,
    ct_date = 6,
    ct_timestamp_millis = 9,
    ct_timestamp_micros = 10,
    ct_json = 19,
};

// Logical type, reduced to what decides the column's value kind.
struct logical_type {
    enum kind_t : std::uint8_t { none, string, enum_, date, timestamp, integer, json, decimal, other } kind = none;
    bool utc = false;
    std::uint8_t unit = 0; // timestamps: 1 millis, 2 micros, 3 nanos
    std::int8_t bit_width = 0;
    bool is_signed = true;
    std::int32_t scale = 0;     // decimals: digits after the point
    std::int32_t precision = 0; // decimals: digits of the unscaled value
};

struct schema_element {
    std::optional<std::int32_t> type;
    std::int32_t type_length = 0;
    std::optional<std::int32_t> repetition_type;
    std::string name;
    std::int32_t num_children = 0;
    std::optional<std::int32_t> converted_type;
    // The decimal's scale and precision of the older annotation (converted
    // type DECIMAL); the logical type carries its own.
    std::optional<std::int32_t> scale;
    std::optional<std::int32_t> precision;
    logical_type logical;
};

struct statistics {
    std::optional<std::string> max_value;
    std::optional<std::string> min_value;
    std::optional<std::int64_t> null_count;
};

struct column_meta {
    std::int32_t type = 0;
    std::vector<std::int32_t> encodings;
    std::vector<std::string> path;
    std::int32_t codec = 0;
    std::int64_t num_values = 0;
    std::int64_t total_uncompressed_size = 0;
    std::int64_t total_compressed_size = 0;
    std::int64_t data_page_offset = 0;
    std::optional<std::int64_t> dictionary_page_offset;
    statistics stats;
};

struct column_chunk {
    std::int64_t file_offset = 0;
    bool has_meta = false;
    column_meta meta;
};

struct row_group {
    std::vector<column_chunk> columns;
    std::int64_t total_byte_size = 0;
    std::int64_t num_rows = 0;
};

struct file_metadata {
    std::int32_t version = 1;
    std::vector<schema_element> schema;
    std::int64_t num_rows = 0;
    std::vector<row_group> row_groups;
    std::string created_by;
};

struct page_header {
    std::int32_t type = 0;
    std::int32_t uncompressed_page_size = 0;
    std::int32_t compressed_page_size = 0;
    // Data page (v1 and v2) and dictionary page fields.
    std::int32_t num_values = 0;
    std::int32_t encoding = 0;
    std::int32_t num_nulls = 0;         // v2
    std::int32_t num_rows = 0;          // v2
    std::int32_t def_levels_length = 0; // v2
    std::int32_t rep_levels_length = 0; // v2
    bool is_compressed = true;          // v2
    bool has_data_header = false;
    bool has_dictionary_header = false;
    bool has_v2_header = false;
    std::optional<statistics> stats; // written for data pages
};

// Decodes the footer's bytes; the message of a failure names the place.
status decode_file_metadata(const std::uint8_t* data, std::size_t size, file_metadata& out);
void encode_file_metadata(const file_metadata& meta, std::vector<std::uint8_t>& out);

// Decodes one page header at the start of `data`; `consumed` is its size.
status decode_page_header(const std::uint8_t* data, std::size_t size, page_header& out, std::size_t& consumed);
void encode_page_header(const page_header& header, std::vector<std::uint8_t>& out);

} // namespace zdr::files::parquet
