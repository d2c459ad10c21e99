// A result column of the query engine: per row a timestamp and a typed value.
//
// Every query step hands rows to the next as result columns, held by shared
// pointer; a result table is a list of them with their names. A column is
// filled by one producer on the query's thread, then only read.
//
// Type codes (signed 32-bit) and the storage each selects:
//
//   code  meaning            storage (index)            a row is null when
//   -1    none (no type yet) double (1)                  NaN (any NaN)
//   0     double             double (1)                  NaN (any NaN)
//   1     blob               handle (2)                  the buffer has no bytes
//   2     int64              int64 (0)                   the smallest int64
//   3     timestamp          timestamp (3)               both words smallest int64
//   4     count              int64 (0)                   the smallest int64
//   5     string             handle (2)                  the buffer has no bytes
//   6     double array       double array (4)            no array
//   7     int64 array        int64 array (5)             no array
//   8     blob array         blob array (8)              no array
//   9     timestamp array    timestamp array (6)         no array
//   10    string array       string array (7)            no array
//   other (not used)         int64 (0), left empty
//
// Codes 4 and 5 are not the table column types of the same numbers. Two
// codes share a storage where the values look the same; only the type code
// tells them apart. An empty text or blob reads back as null.
//
// Each storage is a vector of row timestamps and a vector of row values of
// equal length (the row count), both from the scalable allocator. Buffers and
// arrays are shared and read-only: copying a column or moving rows never
// copies their bytes. The rows are not kept in timestamp order by the column:
// ordered appends keep an ordered column ordered, appends at the end do not,
// and sort_by_timestamp restores the order (null timestamp first).
//
// Beside its rows, a column may keep the partial aggregation state behind
// each row (partial_state_map.hpp) and names its aggregation kind (21: none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include <tbb/scalable_allocator.h>

#include "zdr/client/metadata/symbol_types.hpp"
#include "zdr/query_results/partial_state_map.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/timespec.hpp"
#include "zdr/zdr_api.h"

namespace zdr::client {
class symbol_table_handle;
}

namespace zdr::query {

struct row_bitmap;

template <typename T>
using column_vector = std::vector<T, tbb::scalable_allocator<T>>;

// The row values of the array storages.
template <typename T>
using column_array = std::shared_ptr<const column_vector<T>>;

template <typename Value>
struct timestamped_values {
    using value_type = Value;

    column_vector<zdr::timespec> timestamps;
    column_vector<Value> values;

    [[nodiscard]] std::size_t size() const noexcept { return timestamps.size(); }
    void reserve(std::size_t n)
    {
        timestamps.reserve(n);
        values.reserve(n);
    }
    void push_back(const zdr::timespec& t, Value v)
    {
        timestamps.push_back(t);
        values.push_back(std::move(v));
    }
};

using int64_values = timestamped_values<std::int64_t>;
using double_values = timestamped_values<double>;
using buffer_values = timestamped_values<std::shared_ptr<const buffer>>;
using timestamp_values = timestamped_values<zdr::timespec>;
using double_array_values = timestamped_values<column_array<double>>;
using int64_array_values = timestamped_values<column_array<std::int64_t>>;
using timestamp_array_values = timestamped_values<column_array<zdr_timespec_t>>;
using string_array_values = timestamped_values<column_array<zdr_string_t>>;
using blob_array_values = timestamped_values<column_array<zdr_blob_t>>;

// Indexes fixed: other code selects on them.
using column_store = std::variant<int64_values, double_values, buffer_values, timestamp_values, double_array_values,
                                  int64_array_values, timestamp_array_values, string_array_values, blob_array_values>;

inline constexpr std::size_t int64_storage = 0;
inline constexpr std::size_t double_storage = 1;
inline constexpr std::size_t handle_storage = 2;
inline constexpr std::size_t timestamp_storage = 3;
inline constexpr std::size_t double_array_storage = 4;
inline constexpr std::size_t int64_array_storage = 5;
inline constexpr std::size_t timestamp_array_storage = 6;
inline constexpr std::size_t string_array_storage = 7;
inline constexpr std::size_t blob_array_storage = 8;

// The aggregation kind of a plain column (no aggregation).
inline constexpr std::uint8_t no_aggregation = 21;

inline constexpr std::int64_t int64_null = std::numeric_limits<std::int64_t>::min();

// One value on its way into a column. It borrows its bytes and elements; the
// append copies them. Payload by type code:
//   -1 (null)                  none
//   0 double                   first = the double's bits
//   2, 4 int64, count          first = the value
//   3 timestamp                first = seconds, second = nanoseconds
//   1, 5 blob, string          first = data pointer, second = byte length
//   6 to 10 arrays             first = pointer to the first element, second = count
// The append reads the payload as the storage's element type; only the null
// test looks at the cell's code.
struct value_cell {
    std::int32_t type = -1;
    std::uint64_t first = 0;
    std::uint64_t second = 0;

    [[nodiscard]] bool is_null() const noexcept { return type == -1; }

    [[nodiscard]] static value_cell null() noexcept { return {}; }
    [[nodiscard]] static value_cell of_int64(std::int64_t v, std::int32_t type = 2) noexcept;
    [[nodiscard]] static value_cell of_double(double v) noexcept;
    [[nodiscard]] static value_cell of_timestamp(const zdr::timespec& t) noexcept;
    [[nodiscard]] static value_cell of_bytes(const void* data, std::size_t size, std::int32_t type = 5) noexcept;
    template <typename T>
    [[nodiscard]] static value_cell of_array(std::int32_t type, const T* first, std::size_t count) noexcept
    {
        return {type, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(first)), count};
    }
};

// The storage index a type code selects (int64 for an unused code).
[[nodiscard]] std::size_t storage_index_of(std::int32_t type) noexcept;

struct timestamped_column {
    // An empty column of `type` with the storage of that type.
    explicit timestamped_column(std::int32_t type, std::uint8_t aggregation = no_aggregation);

    std::int32_t type;
    column_store values;
    // Empty unless rows came from the partial-state pushes or the gap
    // filling; then one entry per row, in row order.
    partial_state_map states;
    std::uint8_t aggregation;

    // Rows of the active storage. Throws std::bad_variant_access when the
    // storage was left without a value by an interrupted replacement.
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] bool empty() const { return size() == 0; }

    // Room for n rows in both vectors; never shrinks, never changes rows.
    void reserve(std::uint64_t n);
    // Removes every row, keeps the capacity.
    void clear();

    // Appends one row: after every row whose timestamp is equal or earlier
    // (ordered), or after the last row (at end).
    void insert_value_ordered(const zdr::timespec& t, const value_cell& cell);
    void append_value_at_end(const zdr::timespec& t, const value_cell& cell);
    // Mode 1: ordered insertion; any other value: at the end.
    void append_value(const zdr::timespec& t, const value_cell& cell, std::int32_t mode);

    // Appends the row of a partial aggregation state: its finished value for
    // the column's aggregation kind (a null row for histogram, qdigest and
    // tdigest, which have no finished value). Returns the number of source
    // values the state covers. A state that cannot be finished throws
    // zdr::api_error_exception and appends nothing. The state is not
    // changed, except that array_accum may cache its finished array in it.
    std::uint64_t push_value(aggregation::partial_result& state, const zdr::timespec& t, std::int32_t mode);
    // The same after reserving `capacity` rows; also keeps a copy of the
    // state in `states` under t.
    std::uint64_t push_value_indexed(aggregation::partial_result& state, const zdr::timespec& t, std::uint64_t capacity,
                                     std::int32_t mode);
    // Indexed push at the state's own timestamp for a column without
    // aggregation, else at the null timestamp.
    void push_value_default_timestamp(aggregation::partial_result& state, std::uint64_t capacity, std::int32_t mode);
    // Indexed push for a grouped SELECT: at t when the grouping has a time
    // interval; else at the state's own timestamp when the column has no
    // aggregation and the grouping no further keys; else at the null
    // timestamp.
    void push_value_with_bucket(aggregation::partial_result& state, const zdr::timespec& t,
                                const time::duration& interval, std::size_t grouping_keys, std::uint64_t capacity,
                                std::int32_t mode);
    // One row per entry, in order, then every entry into `states`. Returns
    // the sum of the value counts.
    std::uint64_t push_values(std::span<std::pair<zdr::timespec, aggregation::partial_result>> entries,
                              std::uint64_t capacity, std::int32_t mode);

    // Gap filling: sorts the rows, then adds a row (the column's value for an
    // empty state) and a map entry for every listed timestamp the column
    // lacks. `list` ascending. When the column had rows and no map, the map
    // is left empty.
    void fill_timestamps(std::span<const zdr::timespec> list);
    // The same for every bucket start of the ranges [begin, end) on the grid
    // of `interval` anchored at `origin` (nanoseconds since the epoch). An
    // interval with both a date and a time part throws std::runtime_error.
    void fill_buckets(std::span<const std::pair<zdr::timespec, zdr::timespec>> ranges, const time::duration& interval,
                      std::int64_t origin);

    // Symbol decoding of a column read from a symbol column (int64 storage
    // of codes). collect_symbol_codes puts every code of the rows and of the
    // states that the handle does not know into `pending`; decode_symbols,
    // once they were resolved, turns the column into a string column (codes
    // the handle still lacks are logged and become null texts). Both throw
    // std::bad_variant_access for any other storage.
    void collect_symbol_codes(const client::symbol_table_handle& symbols, client::code_set& pending) const;
    void decode_symbols(const client::symbol_table_handle& symbols);

    // Stable sort of the rows by timestamp (seconds, then nanoseconds,
    // signed); an ordered column is left untouched.
    void sort_by_timestamp();
    // Row i moves to position positions[i]. `positions` must be a
    // permutation of the rows: std::invalid_argument for a wrong count,
    // std::out_of_range for an index beyond the rows, nothing changed then.
    void permute_rows(std::span<const std::uint64_t> positions);
    // Keeps the rows whose bit is set, and the map entries at the same
    // positions. A set bit at or beyond the row count throws
    // std::out_of_range, nothing changed then.
    void filter_rows(const row_bitmap& bitmap);
};

// Row count of any column.
[[nodiscard]] std::size_t column_values_size(const timestamped_column& column);

// A new empty shared column of `type`, no aggregation.
[[nodiscard]] std::shared_ptr<timestamped_column> make_timestamped_column(std::int32_t type);

// The null value of each storage's values.
template <typename Value>
[[nodiscard]] Value null_value();

// Whether a stored value is null.
[[nodiscard]] inline bool is_null_value(std::int64_t v) noexcept { return v == int64_null; }
[[nodiscard]] inline bool is_null_value(double v) noexcept { return v != v; }
[[nodiscard]] inline bool is_null_value(const zdr::timespec& v) noexcept { return zdr::is_null(v); }
[[nodiscard]] inline bool is_null_value(const std::shared_ptr<const buffer>& v) noexcept { return !v || v->empty(); }
template <typename T>
[[nodiscard]] bool is_null_value(const column_array<T>& v) noexcept
{
    return !v;
}

// A new shared buffer holding a copy of the bytes (none for size 0).
[[nodiscard]] std::shared_ptr<const buffer> make_buffer_from_bytes(const void* data, std::size_t size);

} // namespace zdr::query
