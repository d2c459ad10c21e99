// Columnar output of the bulk reader through the Arrow C data interface.
//
// A batch is a struct array ("+s") whose children are the reader's batch
// columns (bulk_reader::batch_columns), the schema a struct schema of one
// field per column, named after the column, without metadata:
//   $timestamp            "tsn:"  timestamp, ns, no zone    not nullable
//   $table                "u"     UTF-8 string              not nullable
//   double                "g"                                nullable
//   blob                  "z"     binary                     nullable
//   int64                 "l"                                nullable
//   timestamp             "tsn:"                             nullable
//   string, symbol        "u"     (a symbol's text)          nullable
// Nulls come from the reader's null values (NaN, INT64_MIN, the null time,
// a null or empty string or blob) and are cleared bits of the validity
// bitmap (absent when a column has no null). A string whose last byte is
// zero is written without it. Buffers are 64-byte aligned. A time outside
// what 64-bit nanoseconds hold fails with 0xe3000002, "Could not store ZDR
// timestamp {} in Arrow timestamp (an int64) : overflows after {}".
// Strings or blobs of one column beyond 2^31 - 1 bytes in one batch fail
// with 0xe3000002 (the offsets are 32-bit).
//
// The stream hands out one batch and then its end; it is registered with
// the handle's objects tracker ("bulk reader arrow content"): a consumer
// may release it itself (its release callback), the tracker then only frees
// the structure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zdr/query/distributed/arrow_c_interface.h"
#include "zdr/query/distributed/bulk_reader.hpp"

namespace zdr::query {

// Seconds and nanoseconds as nanoseconds since the epoch; throws
// zdr::api_exception (0xe3000002) when they do not fit.
[[nodiscard]] std::int64_t to_arrow_timestamp(const zdr::timespec& t);
// "{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:09d}" in UTC.
[[nodiscard]] std::string arrow_time_text(const zdr::timespec& t);

// The Arrow format string of a column.
[[nodiscard]] const char* arrow_format_of(const bulk_reader_column& c) noexcept;

// The struct schema of the columns (the consumer releases it).
void make_arrow_schema(const std::vector<bulk_reader_column>& columns, ArrowSchema* out);

// The next `row_count` buffered rows (0: all) as one batch; 0xb0000030, and
// nothing written, when none is buffered.
[[nodiscard]] zdr_error_t export_arrow_batch(bulk_reader& reader, std::uint64_t row_count, ArrowSchema* schema,
                                             ArrowArray* array);

// The next rows as a tracked stream; 0xb0000030 and a null stream when no
// row is buffered.
[[nodiscard]] zdr_error_t get_arrow_stream(bulk_reader& reader, ArrowArrayStream** out, std::uint64_t row_count);
// Reads ahead for `row_count` rows first (the end of the tables is not a
// failure there), then get_arrow_stream.
[[nodiscard]] zdr_error_t fetch_arrow_stream(bulk_reader& reader, ArrowArrayStream** out, std::uint64_t row_count);

} // namespace zdr::query
