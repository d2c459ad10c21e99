// The result of one query: a table of rows of typed cells, or a message.
//
// The table is laid out for the C view (zdr_api.h): every row is one
// contiguous run of column_count cells inside a block that never moves once
// made, so row pointers stay valid while the table grows and while the
// result is moved; blob, string and array payloads live in the result's
// payload pool, one copy per distinct byte string.
//
// One producer fills a result on the query's thread; then it is moved,
// destroyed, or moved into a public result (public_query_result.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zdr/query_results/column/large_memory.hpp"
#include "zdr/zdr_api.h"

namespace zdr::query {

// Copies of cell payloads, one per distinct byte string, with a use count.
// The pool only grows; its bytes are freed with it, and a move keeps them
// where they are.
class payload_pool {
public:
    // The pooled copy of [data, data + size): an equal earlier copy gains a
    // use, else a new copy is made. Null for size 0.
    const void* intern(const void* data, std::size_t size);
    // The same, also giving the copy's use count, so that a caller who meets
    // the same bytes again counts one more use without a search. Null
    // pointers for size 0.
    struct interned {
        const void* data = nullptr;
        std::uint64_t* uses = nullptr;
    };
    interned intern_counted(const void* data, std::size_t size);

    // Points the cell's payload at pooled copies, by type: blob and string
    // bytes; double, int64 and timestamp arrays; for blob and string arrays
    // the bytes of every element (elements with a null pointer stay null),
    // then the array of element views. Other types are left alone.
    void intern_cell(zdr_query_cell_t& cell);

    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
    [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
    // The use count of the copy of these bytes; 0 when there is none.
    [[nodiscard]] std::uint64_t use_count(std::string_view bytes) const;
    void clear() noexcept { entries_.clear(); }

private:
    // Shorter strings first, then bytes compared as unsigned values.
    struct length_then_bytes {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept
        {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        }
    };
    // Map nodes never move: the key's bytes (also short ones, stored inside
    // the node) keep their address while the pool lives.
    std::map<std::string, std::uint64_t, length_then_bytes> entries_;
};

// Gives back the memory of a cell block, whichever way it was taken.
struct cell_memory_release {
    std::size_t mapped_bytes = 0; // 0: from the heap
    void operator()(zdr_query_cell_t* cells) const noexcept;
};

// The cells of a group of rows, allocated at once.
struct cell_block {
    std::unique_ptr<zdr_query_cell_t[], cell_memory_release> cells;
    std::size_t size = 0;
};

// A block of n cells, left unwritten. A large block (a million rows of a few
// columns is some hundred MB) is its own mapping marked for huge pages: the
// kernel then faults and clears it in 2 MB steps instead of 4 KB ones, and
// unmaps it as cheaply, which is most of the cost of filling fresh memory.
// A released large block is kept a while for the next ones
// (mapping_cache.hpp): reused, its pages cost nothing to fill.
// Memory exhaustion throws std::bad_alloc.
[[nodiscard]] cell_block make_cell_block(std::size_t n);

// The large arrays of a result (its row pointers) come from
// allocate_result_array (large_memory.hpp): from a few huge pages up a
// mapping of its own marked for huge pages, as a large cell block is, else
// the heap. A result of ten million rows thus neither faults its 80 MB row
// array in 4 KB steps nor depends on where the heap's own mapping threshold
// stands after earlier results.
// Elements made without a value (resize) are left unwritten: the row
// pointers of a large result are written once, in ranges by several
// threads, and a resize writing them first would fault the whole array on
// one thread.
template <typename T>
struct result_array_allocator {
    using value_type = T;
    result_array_allocator() = default;
    template <typename U>
    result_array_allocator(const result_array_allocator<U>&) noexcept
    {}
    [[nodiscard]] T* allocate(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc{};
        return static_cast<T*>(allocate_result_array(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { release_result_array(p, n * sizeof(T)); }
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    friend bool operator==(const result_array_allocator&, const result_array_allocator<U>&) noexcept
    {
        return true;
    }
};

// The row pointers of a result, in row order.
using row_pointers = std::vector<zdr_query_cell_t*, result_array_allocator<zdr_query_cell_t*>>;

class query_result {
public:
    enum class result_kind : std::uint8_t {
        table = 0,
        message = 1,
    };

    // An empty table: no columns, no rows, empty message.
    query_result() = default;
    // A move takes every member (kind and count copied) and leaves the
    // source with an empty message, no blocks, rows, names or payloads.
    query_result(query_result&& other);
    query_result& operator=(query_result&& other);
    query_result(const query_result&) = delete;
    query_result& operator=(const query_result&) = delete;
    ~query_result() = default;

    void assign_column_names(std::vector<std::string> names) { column_names = std::move(names); }
    // A new block of n cells, left for the caller to write (all of them).
    zdr_query_cell_t* append_block(std::size_t n);
    void reserve_rows(std::size_t n) { rows.reserve(n); }
    void append_row(zdr_query_cell_t* first_cell) { rows.push_back(first_cell); }
    // Rows [first, first + count) point at the consecutive rows of `columns`
    // cells from `first_cell` on; rows.size() is at least first + count
    // (grown by resize, whose new rows are unwritten until then).
    void point_rows(std::size_t first, std::size_t count, zdr_query_cell_t* first_cell, std::size_t columns) noexcept
    {
        for (std::size_t row = 0; row < count; ++row) rows[first + row] = first_cell + row * columns;
    }

    [[nodiscard]] std::size_t column_count() const noexcept { return column_names.size(); }
    [[nodiscard]] std::size_t row_count() const noexcept { return rows.size(); }

    // Leaves a moved-from result empty whatever the members' own moves left.
    void clear_moved_from() noexcept;

    result_kind kind = result_kind::table;
    std::string message;
    std::uint64_t point_count = 0;
    std::deque<cell_block> blocks;
    row_pointers rows;
    std::vector<std::string> column_names;
    payload_pool payloads;
};

// A result that carries only `text` (kind message; no columns, no rows).
[[nodiscard]] query_result make_message_result(std::string text);

// A none cell: type -1, both payload words 0.
[[nodiscard]] constexpr zdr_query_cell_t none_cell() noexcept
{
    zdr_query_cell_t cell{};
    cell.type = zdr_query_cell_none;
    return cell;
}

// A cell of `type` whose payload words are `word0` and `word1`.
[[nodiscard]] constexpr zdr_query_cell_t typed_cell(std::int32_t type, std::uint64_t word0,
                                                    std::uint64_t word1) noexcept
{
    zdr_query_cell_t cell{};
    cell.type = static_cast<zdr_query_cell_type_t>(type);
    cell.payload.words[0] = word0;
    cell.payload.words[1] = word1;
    return cell;
}

// An address as a payload word (pooled bytes, blobs, strings).
[[nodiscard]] inline std::uint64_t pointer_word(const void* p) noexcept
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

} // namespace zdr::query
