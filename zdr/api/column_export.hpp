// A table's columns for a C caller: a plain array of records whose strings
// stay valid until the caller gives the array's address back to the handle's
// objects tracker (label "columns info"), which frees everything at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "zdr/client/tables/table_operations.hpp"

namespace zdr::client {

struct exported_column_info {
    const char* name = nullptr;         // zero-terminated
    std::int32_t type = 0;              // 0 double, 1 blob, 2 int64, 3 timestamp, 4 string, 5 symbol
    const char* symbol_table = nullptr; // zero-terminated, never null ("" for none)
};

static_assert(sizeof(exported_column_info) == 24);

// Always 0: no columns give a null array, a count of 0 and nothing tracked.
// Columns sharing a symbol table point to one string. Allocation failure
// throws std::bad_alloc before anything is tracked.
[[nodiscard]] zdr_error_t export_table_columns(handle& h, std::span<const table_information::column> columns,
                                               exported_column_info** out, std::size_t* count);

} // namespace zdr::client
