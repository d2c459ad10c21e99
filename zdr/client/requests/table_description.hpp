// Table descriptions: the request that asks a table's node for one, and
// the description as the node sends it in reply, read in all four layouts
// into one current record.
//
// Request: operation 117 (format 2) whose body is the table's name with its
// terminating zero byte as one byte run, routed by the name's identifier to
// the node that owns the table's entry.
//
// The content may start with the versioned prefix (varint64 -1260, then the
// layout number as u16, see zdr/protocol/versioned_reply.hpp); without it the
// content is layout 0 from its first byte. Varint64 fields unless said:
//
//   layout 0  header1, header2, columns (layout 0 entries)
//   layout 1  header1, header2, columns
//   layout 2  header1, header2, header3, columns, extension
//   layout 3  header1, header2, header3, columns, extension, layout number
//
//   column list        count (refused when above ten times the bytes left),
//                      then the entries
//   layout 0 entry     name (byte run), type (u8), field
//   entry (1 to 3)     name, type, field, symbol table name (byte run)
//   extension          flag byte (0x04: none); when present: number1,
//                      number2, u64 values (count, then 8 raw bytes each),
//                      duration1, duration2, column list, extended columns
//                      (count, then per entry: an entry, a u8, a varint64)
//   duration           index byte: 0 a varint64 count; 1 an interval (years,
//                      months, days as varints stored in 32 bits; seconds,
//                      nanoseconds as varint64)
//
// Names are views into the reply's buffer: whoever keeps a record keeps that
// buffer. Layouts 0 and 1 convert with header3 = 0 and layout number 1;
// layout 2 gives layout number 2 with an extension and 1 without; layout 3
// carries its own. A layout 0 column of the symbol type (5) cannot exist and
// is refused by throwing std::runtime_error.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <tbb/scalable_allocator.h>

#include "zdr/serialization/errors.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/serialization/slice.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

namespace routing {
struct grouping_record;
}
struct wire_name;

using serialization::error_code;

inline constexpr std::uint8_t symbol_column_type = 5;

struct column_entry {
    zdr::slice name;
    std::uint8_t type = 0;
    std::uint64_t field = 0;
    zdr::slice symbol_table; // empty when the column has none
};

// A calendar interval of a description's duration.
struct description_interval {
    std::int32_t years = 0;
    std::int32_t months = 0;
    std::int32_t days = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    friend bool operator==(const description_interval&, const description_interval&) = default;
};

// Alternative 0 a count, 1 an interval; no value when never read.
using description_duration = std::optional<std::variant<std::uint64_t, description_interval>>;

struct extended_column_entry {
    column_entry column;
    std::uint8_t extra_byte = 0;
    std::uint64_t extra_number = 0;
};

struct description_extension {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::vector<std::uint64_t, tbb::scalable_allocator<std::uint64_t>> values;
    description_duration first_duration;
    description_duration second_duration;
    std::vector<column_entry> columns;
    std::vector<extended_column_entry> extended_columns;
};

struct table_description {
    std::uint64_t header1 = 0;
    std::uint64_t header2 = 0;
    std::uint64_t header3 = 0;
    std::vector<column_entry> columns;
    std::optional<description_extension> extension;
    std::uint64_t layout_number = 1;
};

// The layout readers, by layout number.
[[nodiscard]] error_code read_table_description_layout0(serialization::input_span& in, table_description& out);
[[nodiscard]] error_code read_table_description_layout1(serialization::input_span& in, table_description& out);
[[nodiscard]] error_code read_table_description_layout2(serialization::input_span& in, table_description& out);
[[nodiscard]] error_code read_table_description_layout3(serialization::input_span& in, table_description& out);

// The whole content, prefix included.
[[nodiscard]] error_code read_table_description(serialization::input_span in, table_description& out);

// Adds the description request of `table` to `record`: client id `index`,
// grouped with the requests of the node that owns the table's entry, its
// payload kept by the record. 0, or the failure to build or to place it
// (with the local origin).
[[nodiscard]] zdr_error_t table_description_request(const wire_name& table, std::uint64_t index,
                                                    routing::grouping_record& record);

} // namespace zdr::client
