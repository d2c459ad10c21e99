// Columns handed to the file writers: one run of values per column in the
// layouts of the C API's result and push columns.
//
//   timestamp  zdr_timespec_t, null = (INT64_MIN, INT64_MIN)
//   int64      int64_t,        null = INT64_MIN
//   float64    double,         null = any NaN
//   string     zdr_string_t,   null = null pointer (and, where the writer
//                              says so, the empty text)
//   blob       zdr_blob_t,     null as for strings
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zdr/zdr_api.h"

namespace zdr::files {

enum class column_kind : std::uint8_t { timestamp, int64, float64, string, blob };

struct column_layout {
    std::string name;
    column_kind kind = column_kind::int64;
    bool nullable = true;
};

} // namespace zdr::files
