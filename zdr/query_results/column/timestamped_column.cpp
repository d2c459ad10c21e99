/*
 * Stores typed rows in one of nine storages and reorders or thins them out later. A value arrives
 * as a cell of raw bits or borrowed pointers; cell_value turns it into the element type of the
 * active storage, copying any bytes, before the row is added. Nearly every operation visits the
 * storage variant, so one generic body serves all types and must treat the timestamp and value
 * vectors alike to keep them the same length. Row times may be shared between columns and are
 * duplicated on the first non-const access, which is why read-only steps go through const
 * references.
 */
#include "zdr/query_results/column/timestamped_column.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "zdr/query_results/column/row_bitmap.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

namespace {

template <std::size_t... I>
column_store make_store(std::size_t index, std::index_sequence<I...>)
{
    column_store store;
    ((index == I ? (void)store.emplace<I>() : (void)0), ...);
    return store;
}

template <typename T>
const T* cell_pointer(const value_cell& cell) noexcept
{
    return reinterpret_cast<const T*>(static_cast<std::uintptr_t>(cell.first));
}

template <typename T>
column_array<T> copy_plain_array(const value_cell& cell)
{
    const T* first = cell_pointer<T>(cell);
    const auto count = static_cast<std::size_t>(cell.second);
    auto array = std::allocate_shared<column_vector<T>>(tbb::scalable_allocator<column_vector<T>>{});
    // With a count of zero the pointer is not read, and the result is a handle to an empty vector,
    // which differs from the empty handle of a null row.
    if (count != 0) array->assign(first, first + count);
    return array;
}

// String and blob arrays: the element views point into bytes this holder
// owns, so a row never outlives the bytes it shows (the cell's bytes belong
// to its producer, which may be gone long before the column).
template <typename View>
struct viewed_bytes {
    // The views hold raw pointers into `bytes`, so `bytes` must not grow or be reallocated once
    // the first view is written.
    column_vector<View> views;
    column_vector<char> bytes;
};

template <typename View>
std::pair<const void*, std::size_t> view_bytes(const View& v) noexcept
{
    if constexpr (std::is_same_v<View, zdr_string_t>)
        return {v.data, static_cast<std::size_t>(v.length)};
    else
        return {v.content, static_cast<std::size_t>(v.content_length)};
}

// Works in two passes: the first adds up the sizes so that `bytes` gets its final length at once,
// the second copies and points the views at the copies. For elements of 3 bytes, null and 2 bytes,
// the total is 5, the copies start at offsets 0 and 3, and the null element takes no room.
template <typename View>
column_array<View> copy_viewed_array(const value_cell& cell)
{
    const View* first = cell_pointer<View>(cell);
    const auto count = static_cast<std::size_t>(cell.second);
    auto holder = std::allocate_shared<viewed_bytes<View>>(tbb::scalable_allocator<viewed_bytes<View>>{});
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (view_bytes(first[i]).first != nullptr) total += view_bytes(first[i]).second;
    holder->bytes.resize(total);
    holder->views.resize(count);
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto [data, size] = view_bytes(first[i]);
        View& v = holder->views[i];
        if (data == nullptr) {
            // Written explicitly because resize with this allocator can leave plain elements
            // unwritten.
            v = View{};
            continue;
        }
        char* target = holder->bytes.data() + at;
        if (size != 0) std::memcpy(target, data, size);
        v = View{target, size};
        at += size;
    }
    // Aliasing: the array handle keeps the whole holder alive.
    return column_array<View>(holder, &holder->views);
}

// No conversion takes place: the bits are read as Value whatever type the cell names. An int64
// cell of 1 put into a double column becomes about 4.9e-324, not 1.0, so the caller must build the
// cell for the column's storage.
template <typename Value>
Value cell_value(const value_cell& cell)
{
    if (cell.is_null()) return null_storage_value<Value>();
    if constexpr (std::is_same_v<Value, std::int64_t>)
        return std::bit_cast<std::int64_t>(cell.first);
    else if constexpr (std::is_same_v<Value, double>)
        return std::bit_cast<double>(cell.first);
    else if constexpr (std::is_same_v<Value, zdr::timespec>)
        return zdr::timespec{std::bit_cast<std::int64_t>(cell.first), std::bit_cast<std::int64_t>(cell.second)};
    else if constexpr (std::is_same_v<Value, std::shared_ptr<const buffer>>)
        return make_buffer_from_bytes(cell_pointer<std::uint8_t>(cell), static_cast<std::size_t>(cell.second));
    else if constexpr (std::is_same_v<Value, column_array<zdr_string_t>>)
        return copy_viewed_array<zdr_string_t>(cell);
    else if constexpr (std::is_same_v<Value, column_array<zdr_blob_t>>)
        return copy_viewed_array<zdr_blob_t>(cell);
    else
        return copy_plain_array<typename Value::element_type::value_type>(cell);
}

// Taking the row times by const reference matters: a non-const begin() would duplicate shared rows
// just to test their order.
bool timestamps_ordered(const row_times& ts) noexcept { return std::is_sorted(ts.begin(), ts.end()); }

} // namespace

value_cell value_cell::of_int64(std::int64_t v, std::int32_t type) noexcept
{
    return {type, std::bit_cast<std::uint64_t>(v), 0};
}

value_cell value_cell::of_double(double v) noexcept
{
    return {code_of(result_type::double_value), std::bit_cast<std::uint64_t>(v), 0};
}

value_cell value_cell::of_timestamp(const zdr::timespec& t) noexcept
{
    return {code_of(result_type::timestamp), std::bit_cast<std::uint64_t>(t.tv_sec),
            std::bit_cast<std::uint64_t>(t.tv_nsec)};
}

// Only the address is kept, so the bytes must stay valid until the cell has been appended.
value_cell value_cell::of_bytes(const void* data, std::size_t size, std::int32_t type) noexcept
{
    return {type, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data)), size};
}

std::shared_ptr<const buffer> make_buffer_from_bytes(const void* data, std::size_t size)
{
    auto b = make_shared_buffer();
    // For size 0 `data` is never read and may be null; the caller still gets a valid handle, to a
    // buffer without bytes.
    if (size != 0) b->append(data, size);
    return b;
}

timestamped_column::timestamped_column(std::int32_t type_code, std::uint8_t aggregation_kind)
    : type{type_code},
      values{make_store(storage_index_of(type_code), std::make_index_sequence<std::variant_size_v<column_store>>{})},
      aggregation{aggregation_kind}
{}

std::size_t timestamped_column::size() const
{
    return std::visit([](const auto& store) { return store.timestamps.size(); }, values);
}

void timestamped_column::reserve(std::uint64_t n)
{
    std::visit(
        [n](auto& store) {
            // Capacity is tested first because reserve on the row times makes them this column's
            // own, copying them if they are shared.
            if (store.timestamps.capacity() < n) {
                store.timestamps.reserve(n);
                if (store.values.capacity() < n) store.values.reserve(n);
            }
        },
        values);
}

void timestamped_column::clear()
{
    std::visit(
        [](auto& store) {
            // Row times shared with another column are let go rather than emptied, so that column
            // keeps its rows.
            store.timestamps.clear();
            store.values.clear();
        },
        values);
}

// The position comes from a binary search, so the rows must already be in timestamp order. With
// rows at 10, 20, 20, 30 and t = 20, `at` is 3: the new row goes behind its equals and before 30.
void timestamped_column::insert_value_ordered(const zdr::timespec& t, const value_cell& cell)
{
    std::visit(
        [&](auto& store) {
            using value_type = typename std::decay_t<decltype(store)>::value_type;
            // Built before either vector changes, so a failure while copying the cell's bytes
            // leaves the column as it was.
            auto value = cell_value<value_type>(cell);
            const auto at =
                std::upper_bound(store.timestamps.begin(), store.timestamps.end(), t) - store.timestamps.begin();
            store.timestamps.insert(store.timestamps.begin() + at, t);
            store.values.insert(store.values.begin() + at, std::move(value));
        },
        values);
}

void timestamped_column::append_value_at_end(const zdr::timespec& t, const value_cell& cell)
{
    std::visit(
        [&](auto& store) {
            using value_type = typename std::decay_t<decltype(store)>::value_type;
            store.push_back(t, cell_value<value_type>(cell));
        },
        values);
}

void timestamped_column::append_value(const zdr::timespec& t, const value_cell& cell, std::int32_t mode)
{
    if (mode == 1)
        insert_value_ordered(t, cell);
    else
        append_value_at_end(t, cell);
}

void timestamped_column::sort_by_timestamp()
{
    std::visit(
        [](auto& store) {
            if (timestamps_ordered(store.timestamps)) return;
            const std::size_t n = store.timestamps.size();
            column_vector<std::size_t> order(n);
            std::iota(order.begin(), order.end(), std::size_t{0});
            // The const reference selects the const operator[], so the comparisons neither check
            // for sharing nor copy shared rows.
            const row_times& times = store.timestamps;
            // Sorts row indexes instead of rows, so timestamps and values can follow one order.
            // Times 30, 10, 20 give the order 1, 2, 0; rows with equal times keep their sequence.
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) { return times[a] < times[b]; });
            auto sorted = std::decay_t<decltype(store)>{};
            sorted.reserve(n);
            for (std::size_t i : order) sorted.push_back(times[i], std::move(store.values[i]));
            // Swapping exchanges handles only, so other columns sharing the old row times still
            // see them in the old order.
            store.timestamps.swap(sorted.timestamps);
            store.values.swap(sorted.values);
        },
        values);
}

// Scatters rather than gathers: positions {2, 0, 1} turn rows a, b, c into b, c, a. Count and
// range are checked before any write, but distinctness is left to the caller.
void timestamped_column::permute_rows(std::span<const std::uint64_t> positions)
{
    std::visit(
        [&](auto& store) {
            const std::size_t n = store.timestamps.size();
            if (positions.size() != n) throw_internal_error("permute_rows: one position per row expected");
            for (std::uint64_t p : positions)
                if (p >= n) throw_internal_error("permute_rows: position beyond the rows");
            // This copy shares its rows with the column until the first non-const access to either
            // one separates them, so the writes below cannot disturb the old times.
            auto old_ts = store.timestamps;
            auto old_values = store.values;
            for (std::size_t i = 0; i < n; ++i) {
                store.timestamps[positions[i]] = old_ts[i];
                store.values[positions[i]] = old_values[i];
            }
        },
        values);
}

void timestamped_column::filter_rows(const row_bitmap& bitmap)
{
    const std::size_t n = size();
    // Checked before anything moves, so a broken bitmap changes nothing.
    for (std::int64_t b = row_bitmap_find_next(bitmap, 0); b >= 0;
         b = row_bitmap_find_next(bitmap, static_cast<std::uint64_t>(b) + 1))
        if (static_cast<std::uint64_t>(b) >= n) throw_internal_error("filter_rows: selected row beyond the rows");
    // Compacts in place. Bits come in ascending order, so `from` is never below `kept` and no row
    // is overwritten before it is read. With bits 1 and 3 set in four rows, row 1 moves to 0, row
    // 3 to 1, and the last two places are cut off.
    std::visit(
        [&](auto& store) {
            std::size_t kept = 0;
            for (std::int64_t b = row_bitmap_find_next(bitmap, 0); b >= 0;
                 b = row_bitmap_find_next(bitmap, static_cast<std::uint64_t>(b) + 1)) {
                const auto from = static_cast<std::size_t>(b);
                if (from != kept) {
                    store.timestamps[kept] = store.timestamps[from];
                    store.values[kept] = store.values[from];
                }
                ++kept;
            }
            store.timestamps.resize(kept);
            store.values.erase(store.values.begin() + static_cast<std::ptrdiff_t>(kept), store.values.end());
        },
        values);
    if (states.empty()) return;
    // The map holds one entry per row in row order: the k-th kept row takes
    // the entry at the position of its bit.
    partial_state_map kept;
    // `entry` and `position` advance together and never go back, so one walk over the map serves
    // all bits: for bits 1 and 3 it steps once, then twice more.
    auto entry = states.begin();
    std::uint64_t position = 0;
    for (std::int64_t b = row_bitmap_find_next(bitmap, 0); b >= 0;
         b = row_bitmap_find_next(bitmap, static_cast<std::uint64_t>(b) + 1)) {
        for (; position < static_cast<std::uint64_t>(b) && entry != states.end(); ++position) ++entry;
        // A map with fewer entries than rows has nothing for this bit or any later one.
        if (entry == states.end()) break;
        kept.insert_multi(entry->first, entry->second);
    }
    states.swap(kept);
}

std::size_t column_values_size(const timestamped_column& column) { return column.size(); }

std::shared_ptr<timestamped_column> make_timestamped_column(std::int32_t type)
{
    return std::make_shared<timestamped_column>(type);
}

} // namespace zdr::query
