// Result type codes of a result column and the storage each selects.
//
//   code  result_type        storage (index)
//   -1    none               double (1)          no type yet; the empty operand
//   0     double_value       double (1)
//   1     blob               handle (2)
//   2     int64              int64 (0)
//   3     timestamp          timestamp (3)
//   4     count              int64 (0)           int64 values made by counting
//   5     string             handle (2)
//   6     double_array       double array (4)
//   7     int64_array        int64 array (5)
//   8     blob_array         blob array (8)
//   9     timestamp_array    timestamp array (6)
//   10    string_array       string array (7)
//   other (not a type)       int64 (0)
//
// The codes are signed 32-bit numbers where they travel (a column's `type`,
// the C API's cells); inside the library they are named by result_type.
// Codes 4 and 5 are not the table column types of the same numbers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zdr::query {

enum class result_type : std::int32_t {
    none = -1,
    double_value = 0,
    blob = 1,
    int64 = 2,
    timestamp = 3,
    count = 4,
    string = 5,
    double_array = 6,
    int64_array = 7,
    blob_array = 8,
    timestamp_array = 9,
    string_array = 10,
};

// The storage alternatives of a result column, by their index in the
// column's variant (fixed: other code selects on them).
enum class storage_kind : std::uint8_t {
    int64 = 0,
    double_value = 1,
    handle = 2,
    timestamp = 3,
    double_array = 4,
    int64_array = 5,
    timestamp_array = 6,
    string_array = 7,
    blob_array = 8,
};

[[nodiscard]] constexpr std::int32_t code_of(result_type t) noexcept { return static_cast<std::int32_t>(t); }

// A code as it travels against its name.
[[nodiscard]] constexpr bool operator==(std::int32_t code, result_type t) noexcept { return code == code_of(t); }

[[nodiscard]] constexpr std::size_t index_of(storage_kind s) noexcept { return static_cast<std::size_t>(s); }

// The storage a type code selects (int64 for a code that names no type).
[[nodiscard]] constexpr storage_kind storage_of(std::int32_t code) noexcept
{
    switch (code) {
    case code_of(result_type::none):
    case code_of(result_type::double_value): return storage_kind::double_value;
    case code_of(result_type::blob):
    case code_of(result_type::string): return storage_kind::handle;
    case code_of(result_type::timestamp): return storage_kind::timestamp;
    case code_of(result_type::double_array): return storage_kind::double_array;
    case code_of(result_type::int64_array): return storage_kind::int64_array;
    case code_of(result_type::blob_array): return storage_kind::blob_array;
    case code_of(result_type::timestamp_array): return storage_kind::timestamp_array;
    case code_of(result_type::string_array): return storage_kind::string_array;
    default: return storage_kind::int64; // int64, count and the codes that name no type
    }
}

[[nodiscard]] constexpr storage_kind storage_of(result_type t) noexcept { return storage_of(code_of(t)); }

// Double, int64 and count: the types arithmetic accepts.
[[nodiscard]] constexpr bool is_numeric(std::int32_t code) noexcept
{
    return code == result_type::double_value || code == result_type::int64 || code == result_type::count;
}

// Blob and string: the types held as byte strings.
[[nodiscard]] constexpr bool is_text(std::int32_t code) noexcept
{
    return code == result_type::blob || code == result_type::string;
}

// The array type whose elements have type `element`; none for a type that
// has no array type (none, count, the arrays map to themselves).
[[nodiscard]] constexpr result_type array_type_of(std::int32_t element) noexcept
{
    switch (element) {
    case code_of(result_type::double_value): return result_type::double_array;
    case code_of(result_type::blob): return result_type::blob_array;
    case code_of(result_type::int64): return result_type::int64_array;
    case code_of(result_type::timestamp): return result_type::timestamp_array;
    case code_of(result_type::string): return result_type::string_array;
    case code_of(result_type::double_array):
    case code_of(result_type::int64_array):
    case code_of(result_type::blob_array):
    case code_of(result_type::timestamp_array):
    case code_of(result_type::string_array): return static_cast<result_type>(element);
    default: return result_type::none;
    }
}

} // namespace zdr::query
