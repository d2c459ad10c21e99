// A result column of the query engine: per row a timestamp and a typed value.
//
// Every query step hands rows to the next as result columns, held by shared
// pointer; a result table is a list of them with their names. A column is
// filled by one producer on the query's thread, then only read.
//
// Its type code (column/result_type.hpp) selects one of nine storages. A row
// is null by the one rule of zdr/serialization/null_values.hpp: the smallest
// int64, any NaN, the null timestamp, a buffer without bytes (an empty text
// or blob reads back as null), an empty array handle. Two codes share a
// storage where the values look the same; only the type code tells them
// apart.
//
// Each storage is a vector of row timestamps and a vector of row values of
// equal length (the row count), both from the scalable allocator. Buffers and
// arrays are shared and read-only: copying a column or moving rows never
// copies their bytes. The rows are not kept in timestamp order by the column:
// ordered appends keep an ordered column ordered, appends at the end do not,
// and sort_by_timestamp restores the order (null timestamp first).
//
// Beside its rows, a column may keep the partial aggregation state behind
// each row (partial_state_map.hpp) and names its aggregation kind (none by
// default).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <tbb/scalable_allocator.h>

#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/client/metadata/symbol_types.hpp"
#include "zdr/query_results/column/large_memory.hpp"
#include "zdr/query_results/column/partial_state_map.hpp"
#include "zdr/query_results/column/result_type.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/null_values.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/timespec.hpp"
#include "zdr/zdr_api.h"

namespace zdr::client {
class symbol_table_handle;
}

namespace zdr::query {

struct row_bitmap;

// The allocator of column vectors: the scalable allocator, except that
// growing a vector of plain values (resize) leaves the new elements
// unwritten. Producers that know their row count size the vectors once and
// write every row through pointers, so zeroing them first would only double
// the memory traffic. Values constructed from arguments are built as usual.
// Blocks of a few huge pages and more (a million row times is 16 MB) come
// from the kept mappings of large_memory.hpp instead: the scalable
// allocator gives such blocks back to the system when they are freed, so
// every read into columns would fault and clear its pages afresh.
template <typename T>
struct column_allocator {
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;

    column_allocator() = default;
    template <typename U>
    column_allocator(const column_allocator<U>&) noexcept
    {}

    [[nodiscard]] T* allocate(std::size_t n)
    {
        if (n >= large_memory_from / sizeof(T)) {
            if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc{};
            return static_cast<T*>(allocate_result_array(n * sizeof(T)));
        }
        return tbb::scalable_allocator<T>{}.allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n >= large_memory_from / sizeof(T))
            release_result_array(p, n * sizeof(T));
        else
            tbb::scalable_allocator<T>{}.deallocate(p, n);
    }

    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        if constexpr (!(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>))
            ::new (static_cast<void*>(p)) U();
    }
    template <typename U, typename... Args>
    requires(sizeof...(Args) > 0) void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    friend bool operator==(const column_allocator&, const column_allocator<U>&) noexcept
    {
        return true;
    }
};

template <typename T>
using column_vector = std::vector<T, column_allocator<T>>;

// The row values of the array storages.
template <typename T>
using column_array = std::shared_ptr<const column_vector<T>>;

// The row times of a column. Columns read from one table have the same
// times, so a copy shares them instead of duplicating them (16 bytes a row
// a column): copying is cheap, and the first change made through a copy
// whose rows are shared gives that copy rows of its own. Reading through a
// const reference never copies; every non-const access (operator[], data,
// begin, end and the changes) makes the rows this object's own first, so a
// pointer or reference taken that way changes no other column. One column
// is used by one thread at a time, as the columns are.
class row_times {
public:
    using vector_type = column_vector<zdr::timespec>;
    using value_type = zdr::timespec;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = zdr::timespec&;
    using const_reference = const zdr::timespec&;
    using pointer = zdr::timespec*;
    using const_pointer = const zdr::timespec*;
    using iterator = zdr::timespec*;
    using const_iterator = const zdr::timespec*;

    row_times() = default;
    row_times(const row_times&) = default;
    row_times(row_times&& other) noexcept : rows_{std::move(other.rows_)} {}
    row_times& operator=(const row_times&) = default;
    row_times& operator=(row_times&& other) noexcept
    {
        rows_ = std::move(other.rows_);
        return *this;
    }
    ~row_times() = default;

    // Takes the vector's rows without copying them.
    row_times(vector_type&& rows) : rows_{make(std::move(rows))} {}
    row_times(const vector_type& rows) : rows_{make(vector_type(rows))} {}
    row_times& operator=(vector_type&& rows)
    {
        rows_ = make(std::move(rows));
        return *this;
    }
    row_times& operator=(const vector_type& rows)
    {
        rows_ = make(vector_type(rows));
        return *this;
    }
    row_times& operator=(const std::vector<zdr::timespec>& rows)
    {
        assign(rows.begin(), rows.end());
        return *this;
    }

    [[nodiscard]] size_type size() const noexcept { return rows_ ? rows_->size() : 0; }
    [[nodiscard]] bool empty() const noexcept { return size() == 0; }
    [[nodiscard]] size_type capacity() const noexcept { return rows_ ? rows_->capacity() : 0; }

    [[nodiscard]] const_pointer data() const noexcept { return rows_ ? rows_->data() : nullptr; }
    [[nodiscard]] const_iterator begin() const noexcept { return data(); }
    [[nodiscard]] const_iterator end() const noexcept { return data() + size(); }
    [[nodiscard]] const_iterator cbegin() const noexcept { return begin(); }
    [[nodiscard]] const_iterator cend() const noexcept { return end(); }
    [[nodiscard]] const_reference operator[](size_type i) const noexcept { return (*rows_)[i]; }
    [[nodiscard]] const_reference at(size_type i) const { return checked().at(i); }
    [[nodiscard]] const_reference front() const noexcept { return rows_->front(); }
    [[nodiscard]] const_reference back() const noexcept { return rows_->back(); }

    [[nodiscard]] pointer data() { return own().data(); }
    [[nodiscard]] iterator begin() { return data(); }
    [[nodiscard]] iterator end() { return data() + size(); }
    [[nodiscard]] reference operator[](size_type i) { return own()[i]; }
    [[nodiscard]] reference at(size_type i) { return own().at(i); }
    [[nodiscard]] reference front() { return own().front(); }
    [[nodiscard]] reference back() { return own().back(); }

    // The rows as a vector, for reading.
    operator const vector_type&() const noexcept { return checked(); }
    // The rows as a vector this object alone holds, for changing.
    [[nodiscard]] vector_type& own()
    {
        if (!rows_)
            rows_ = make(vector_type{});
        else if (rows_.use_count() > 1)
            rows_ = make(vector_type(*rows_));
        return *rows_;
    }
    // True when both show the same rows in memory (one copy for both).
    [[nodiscard]] bool shares_with(const row_times& other) const noexcept
    {
        return rows_ != nullptr && rows_ == other.rows_;
    }

    void reserve(size_type n) { own().reserve(n); }
    void resize(size_type n) { own().resize(n); }
    void resize(size_type n, const zdr::timespec& t) { own().resize(n, t); }
    void clear()
    {
        // Shared rows stay with the other holders; own rows keep their room.
        if (rows_ && rows_.use_count() > 1)
            rows_.reset();
        else if (rows_)
            rows_->clear();
    }
    void push_back(const zdr::timespec& t) { own().push_back(t); }
    iterator insert(const_iterator at, const zdr::timespec& t)
    {
        // The place is found before the rows become this object's own.
        const auto index = at - std::as_const(*this).data();
        vector_type& rows = own();
        return &*rows.insert(rows.begin() + index, t);
    }
    template <typename It>
    void assign(It first, It last)
    {
        // A fresh vector: `first` may point into rows this object shares.
        vector_type rows(first, last);
        rows_ = make(std::move(rows));
    }
    void assign(size_type n, const zdr::timespec& t) { rows_ = make(vector_type(n, t)); }
    void swap(row_times& other) noexcept { rows_.swap(other.rows_); }

    friend bool operator==(const row_times& a, const row_times& b) noexcept
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    [[nodiscard]] static std::shared_ptr<vector_type> make(vector_type&& rows)
    {
        return std::allocate_shared<vector_type>(tbb::scalable_allocator<vector_type>{}, std::move(rows));
    }
    [[nodiscard]] const vector_type& checked() const noexcept
    {
        static const vector_type none;
        return rows_ ? *rows_ : none;
    }

    std::shared_ptr<vector_type> rows_; // null: no rows
};

template <typename Value>
struct timestamped_values {
    using value_type = Value;

    row_times timestamps;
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
// A blob or string row: a shared, read-only buffer.
using buffer_handle = std::shared_ptr<const buffer>;

using buffer_values = timestamped_values<buffer_handle>;
using timestamp_values = timestamped_values<zdr::timespec>;
using double_array_values = timestamped_values<column_array<double>>;
using int64_array_values = timestamped_values<column_array<std::int64_t>>;
using timestamp_array_values = timestamped_values<column_array<zdr_timespec_t>>;
using string_array_values = timestamped_values<column_array<zdr_string_t>>;
using blob_array_values = timestamped_values<column_array<zdr_blob_t>>;

// Indexes fixed: other code selects on them.
using column_store = std::variant<int64_values, double_values, buffer_values, timestamp_values, double_array_values,
                                  int64_array_values, timestamp_array_values, string_array_values, blob_array_values>;

inline constexpr std::size_t int64_storage = index_of(storage_kind::int64);
inline constexpr std::size_t double_storage = index_of(storage_kind::double_value);
inline constexpr std::size_t handle_storage = index_of(storage_kind::handle);
inline constexpr std::size_t timestamp_storage = index_of(storage_kind::timestamp);
inline constexpr std::size_t double_array_storage = index_of(storage_kind::double_array);
inline constexpr std::size_t int64_array_storage = index_of(storage_kind::int64_array);
inline constexpr std::size_t timestamp_array_storage = index_of(storage_kind::timestamp_array);
inline constexpr std::size_t string_array_storage = index_of(storage_kind::string_array);
inline constexpr std::size_t blob_array_storage = index_of(storage_kind::blob_array);

static_assert(std::is_same_v<std::variant_alternative_t<int64_storage, column_store>, int64_values>);
static_assert(std::is_same_v<std::variant_alternative_t<double_storage, column_store>, double_values>);
static_assert(std::is_same_v<std::variant_alternative_t<handle_storage, column_store>, buffer_values>);
static_assert(std::is_same_v<std::variant_alternative_t<timestamp_storage, column_store>, timestamp_values>);
static_assert(
    std::is_same_v<std::variant_alternative_t<timestamp_array_storage, column_store>, timestamp_array_values>);
static_assert(std::is_same_v<std::variant_alternative_t<blob_array_storage, column_store>, blob_array_values>);

// The aggregation kind of a plain column (no aggregation).
inline constexpr std::uint8_t no_aggregation = static_cast<std::uint8_t>(zdr::aggregation_type::none);

// The null rule of the rows (zdr/serialization/null_values.hpp).
using zdr::int64_null;
using zdr::is_null_value;
using zdr::null_storage_value;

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
    std::int32_t type = code_of(result_type::none);
    std::uint64_t first = 0;
    std::uint64_t second = 0;

    [[nodiscard]] bool is_null() const noexcept { return type == result_type::none; }

    [[nodiscard]] static value_cell null() noexcept { return {}; }
    [[nodiscard]] static value_cell of_int64(std::int64_t v, std::int32_t type = code_of(result_type::int64)) noexcept;
    [[nodiscard]] static value_cell of_double(double v) noexcept;
    [[nodiscard]] static value_cell of_timestamp(const zdr::timespec& t) noexcept;
    [[nodiscard]] static value_cell of_bytes(const void* data, std::size_t size,
                                             std::int32_t type = code_of(result_type::string)) noexcept;
    template <typename T>
    [[nodiscard]] static value_cell of_array(std::int32_t type, const T* first, std::size_t count) noexcept
    {
        return {type, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(first)), count};
    }
};

// The storage index a type code selects (int64 for an unused code).
[[nodiscard]] constexpr std::size_t storage_index_of(std::int32_t type) noexcept { return index_of(storage_of(type)); }

struct timestamped_column {
    // An empty column of `type` with the storage of that type. The code forms
    // take the codes as they travel (any number: a code that names no type
    // gets the int64 storage).
    explicit timestamped_column(std::int32_t type, std::uint8_t aggregation = no_aggregation);
    explicit timestamped_column(result_type type, zdr::aggregation_type aggregation = zdr::aggregation_type::none)
        : timestamped_column(code_of(type), static_cast<std::uint8_t>(aggregation))
    {}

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
    // zdr::api_exception with its code and appends nothing. The state is not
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
    // of `interval` anchored at `origin` (nanoseconds since the epoch). A
    // zero interval, or one bucket_start refuses, throws zdr::api_exception
    // 0xe3000002 with its text.
    void fill_buckets(std::span<const std::pair<zdr::timespec, zdr::timespec>> ranges, const time::duration& interval,
                      std::int64_t origin);
    // The same for the listed bucket starts alone (ascending): the buckets
    // of a grid that a test kept.
    void fill_bucket_starts(std::span<const zdr::timespec> starts);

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
    // permutation of the rows: a wrong count or an index beyond the rows
    // throws an internal error, nothing changed then.
    void permute_rows(std::span<const std::uint64_t> positions);
    // Keeps the rows whose bit is set, and the map entries at the same
    // positions. A set bit at or beyond the row count throws an internal
    // error, nothing changed then.
    void filter_rows(const row_bitmap& bitmap);
};

// Row count of any column.
[[nodiscard]] std::size_t column_values_size(const timestamped_column& column);

// A new empty shared column of `type`, no aggregation.
[[nodiscard]] std::shared_ptr<timestamped_column> make_timestamped_column(std::int32_t type);
[[nodiscard]] inline std::shared_ptr<timestamped_column> make_timestamped_column(result_type type)
{
    return make_timestamped_column(code_of(type));
}

// A new shared buffer holding a copy of the bytes (none for size 0).
[[nodiscard]] std::shared_ptr<const buffer> make_buffer_from_bytes(const void* data, std::size_t size);

} // namespace zdr::query
