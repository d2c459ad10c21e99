// Field ids of the format's Thrift structs that the footer and page header
// codec reads or writes, one namespace per struct (and per union: a union's
// member id names the member that is set). Fields the codec passes over are
// not listed.
#pragma once

#include <cstdint>

namespace zdr::files::parquet::field_ids {

using id = std::int16_t;

namespace file_metadata {
inline constexpr id version = 1;
inline constexpr id schema = 2;
inline constexpr id num_rows = 3;
inline constexpr id row_groups = 4;
inline constexpr id created_by = 6;
} // namespace file_metadata

namespace schema_element {
inline constexpr id type = 1;
inline constexpr id type_length = 2;
inline constexpr id repetition_type = 3;
inline constexpr id name = 4;
inline constexpr id num_children = 5;
inline constexpr id converted_type = 6;
inline constexpr id scale = 7;
inline constexpr id precision = 8;
inline constexpr id logical_type = 10;
} // namespace schema_element

// The logical type union.
namespace logical_type {
inline constexpr id string = 1;
inline constexpr id enum_ = 4;
inline constexpr id decimal = 5;
inline constexpr id date = 6;
inline constexpr id timestamp = 8;
inline constexpr id integer = 10;
inline constexpr id json = 12;
} // namespace logical_type

namespace decimal_type {
inline constexpr id scale = 1;
inline constexpr id precision = 2;
} // namespace decimal_type

namespace timestamp_type {
inline constexpr id adjusted_to_utc = 1;
inline constexpr id unit = 2;
} // namespace timestamp_type

// The time unit union: millis 1, micros 2, nanos 3 (logical_type::unit
// keeps the id).
namespace time_unit {
inline constexpr id millis = 1;
inline constexpr id micros = 2;
inline constexpr id nanos = 3;
} // namespace time_unit

namespace int_type {
inline constexpr id bit_width = 1;
inline constexpr id is_signed = 2;
} // namespace int_type

namespace row_group {
inline constexpr id columns = 1;
inline constexpr id total_byte_size = 2;
inline constexpr id num_rows = 3;
} // namespace row_group

namespace column_chunk {
inline constexpr id file_path = 1;
inline constexpr id file_offset = 2;
inline constexpr id meta_data = 3;
} // namespace column_chunk

namespace column_meta_data {
inline constexpr id type = 1;
inline constexpr id encodings = 2;
inline constexpr id path_in_schema = 3;
inline constexpr id codec = 4;
inline constexpr id num_values = 5;
inline constexpr id total_uncompressed_size = 6;
inline constexpr id total_compressed_size = 7;
inline constexpr id data_page_offset = 9;
inline constexpr id dictionary_page_offset = 11;
inline constexpr id statistics = 12;
} // namespace column_meta_data

namespace statistics {
inline constexpr id max = 1; // the legacy bounds, signed order
inline constexpr id min = 2;
inline constexpr id null_count = 3;
inline constexpr id max_value = 5;
inline constexpr id min_value = 6;
} // namespace statistics

namespace page_header {
inline constexpr id type = 1;
inline constexpr id uncompressed_page_size = 2;
inline constexpr id compressed_page_size = 3;
inline constexpr id data_page_header = 5;
inline constexpr id dictionary_page_header = 7;
inline constexpr id data_page_header_v2 = 8;
} // namespace page_header

// The data page (v1) and dictionary page headers begin alike.
namespace data_page_header {
inline constexpr id num_values = 1;
inline constexpr id encoding = 2;
inline constexpr id definition_level_encoding = 3;
inline constexpr id repetition_level_encoding = 4;
inline constexpr id statistics = 5;
} // namespace data_page_header

namespace data_page_header_v2 {
inline constexpr id num_values = 1;
inline constexpr id num_nulls = 2;
inline constexpr id num_rows = 3;
inline constexpr id encoding = 4;
inline constexpr id definition_levels_byte_length = 5;
inline constexpr id repetition_levels_byte_length = 6;
inline constexpr id is_compressed = 7;
} // namespace data_page_header_v2

} // namespace zdr::files::parquet::field_ids
