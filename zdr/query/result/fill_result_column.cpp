#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <boost/unordered/unordered_flat_map.hpp>

#include "zdr/query/result/result_cells.hpp"

namespace zdr::query {

namespace {

// Writes one cell per row of one storage kind. `make` turns a value into a
// cell, or into a none cell for a value that is null by the rows' one rule
// (zdr/serialization/null_values.hpp).
struct cell_writer {
    zdr_query_cell_t* first_row;
    std::size_t stride;
    std::size_t column;
    std::size_t rows;
    std::int32_t type;
    payload_pool& pool;
    // The pooled copies of the buffers met so far in this column. A buffer
    // is read-only while the result is filled, so its address names its
    // bytes; the memo is bounded for columns of a buffer per row.
    static constexpr std::size_t max_seen = 1 << 16;
    boost::unordered_flat_map<const buffer*, payload_pool::interned>& seen;
    // The buffer of the previous row: runs of one symbol skip the search.
    struct previous_buffer {
        const buffer* key = nullptr;
        payload_pool::interned copy;
    };
    previous_buffer& previous;

    zdr_query_cell_t& cell(std::size_t row) const noexcept { return first_row[row * stride + column]; }

    zdr_query_cell_t typed(std::uint64_t word0, std::uint64_t word1) const noexcept
    {
        return typed_cell(type, word0, word1);
    }

    template <typename Value>
    zdr_query_cell_t make(const column_array<Value>& array) const
    {
        if (is_null_value(array)) return none_cell();
        zdr_query_cell_t c = typed(pointer_word(array->data()), array->size());
        pool.intern_cell(c);
        return c;
    }

    zdr_query_cell_t make(std::int64_t value) const noexcept { return scalar_cell(type, value); }

    zdr_query_cell_t make(double value) const noexcept { return scalar_cell(type, value); }

    zdr_query_cell_t make(const std::shared_ptr<const buffer>& bytes) const
    {
        if (is_null_value(bytes)) return none_cell();
        // Rows often share one read-only buffer (a symbol's text): its
        // pooled copy is found once, later rows only count a use. Pooled
        // copies never move, so the previous row's stays valid when the
        // memo is cleared.
        if (bytes.get() == previous.key) {
            ++*previous.copy.uses;
            return typed(pointer_word(previous.copy.data), bytes->size());
        }
        if (seen.size() >= max_seen) seen.clear();
        const auto [at, fresh] = seen.try_emplace(bytes.get());
        if (fresh)
            at->second = pool.intern_counted(bytes->data(), bytes->size());
        else
            ++*at->second.uses;
        previous = {bytes.get(), at->second};
        return typed(pointer_word(at->second.data), bytes->size());
    }

    zdr_query_cell_t make(const zdr::timespec& value) const noexcept { return scalar_cell(type, value); }

    template <typename Store>
    void operator()(const Store& store) const
    {
        // Rows a short column lacks would be read past its end: the caller
        // checked the sizes, this only keeps the loop in bounds.
        const std::size_t present = std::min(rows, store.values.size());
        for (std::size_t row = 0; row < present; ++row) cell(row) = make(store.values[row]);
        for (std::size_t row = present; row < rows; ++row) cell(row) = none_cell();
    }
};

// The cells of cell_writer, their payloads left where the column holds them.
struct view_cell_maker {
    std::int32_t type;

    zdr_query_cell_t typed(std::uint64_t word0, std::uint64_t word1) const noexcept
    {
        return typed_cell(type, word0, word1);
    }
    template <typename Value>
    zdr_query_cell_t make(const column_array<Value>& array) const noexcept
    {
        if (is_null_value(array)) return none_cell();
        return typed(pointer_word(array->data()), array->size());
    }
    zdr_query_cell_t make(std::int64_t value) const noexcept { return scalar_cell(type, value); }
    zdr_query_cell_t make(double value) const noexcept { return scalar_cell(type, value); }
    zdr_query_cell_t make(const std::shared_ptr<const buffer>& bytes) const noexcept
    {
        if (is_null_value(bytes)) return none_cell();
        return typed(pointer_word(bytes->data()), bytes->size());
    }
    zdr_query_cell_t make(const zdr::timespec& value) const noexcept { return scalar_cell(type, value); }
};

} // namespace

void column_cells(const timestamped_column& values, std::size_t first, std::size_t count, zdr_query_cell_t* out)
{
    const view_cell_maker maker{values.type};
    std::visit(
        [&](const auto& store) {
            const std::size_t present = store.values.size() > first ? std::min(count, store.values.size() - first) : 0;
            for (std::size_t i = 0; i < present; ++i) out[i] = maker.make(store.values[first + i]);
            for (std::size_t i = present; i < count; ++i) out[i] = none_cell();
        },
        values.values);
}

zdr_query_cell_t appended_cell(std::int32_t type, const value_cell& value, payload_pool& pool)
{
    // As the column would store the value (cell_value of
    // timestamped_column.cpp), then as cell_writer makes its cell.
    switch (storage_index_of(type)) {
    case int64_storage:
        return scalar_cell(type, value.is_null() ? int64_null : std::bit_cast<std::int64_t>(value.first));
    case double_storage:
        return scalar_cell(type, value.is_null() ? null_storage_value<double>() : std::bit_cast<double>(value.first));
    case timestamp_storage:
        return scalar_cell(type, value.is_null() ? zdr::null_timespec
                                                 : zdr::timespec{std::bit_cast<std::int64_t>(value.first),
                                                                 std::bit_cast<std::int64_t>(value.second)});
    case handle_storage: {
        // The column would copy the bytes into a buffer of their own, and a
        // buffer without bytes is null.
        const auto size = static_cast<std::size_t>(value.second);
        if (value.is_null() || size == 0) return none_cell();
        const payload_pool::interned copy =
            pool.intern_counted(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(value.first)), size);
        return typed_cell(type, pointer_word(copy.data), size);
    }
    default: break;
    }
    // Arrays through a column of one row: their elements are copied
    // and pooled as any row's.
    timestamped_column one(type);
    one.append_value_at_end(zdr::null_timespec, value);
    zdr_query_cell_t cell = none_cell();
    fill_result_column(&cell, 1, 0, 1, one, pool);
    return cell;
}

void fill_result_column(zdr_query_cell_t* first_row, std::size_t stride, std::size_t column, std::size_t rows,
                        const timestamped_column& values, payload_pool& pool)
{
    boost::unordered_flat_map<const buffer*, payload_pool::interned> seen;
    cell_writer::previous_buffer previous;
    std::visit(cell_writer{first_row, stride, column, rows, values.type, pool, seen, previous}, values.values);
}

} // namespace zdr::query
