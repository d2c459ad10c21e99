#include "zdr/query/result/query_result.hpp"

#include <limits>
#include <new>
#include <utility>

namespace zdr::query {

namespace {

template <typename T>
T* cell_pointer(const zdr_query_cell_t& cell) noexcept
{
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(cell.payload.words[0]));
}

void set_pointer(zdr_query_cell_t& cell, const void* p) noexcept
{
    cell.payload.words[0] = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Interns the bytes of every element of a blob or string array (an element
// view is a pointer and a length, like zdr_blob_t and zdr_string_t), then
// the array of views. The caller's array is not written: a copy is.
template <typename View, typename Pointer>
void intern_view_array(payload_pool& pool, zdr_query_cell_t& cell, Pointer View::*data, std::uint64_t View::*size)
{
    const View* source = cell_pointer<const View>(cell);
    const std::uint64_t count = cell.payload.words[1];
    if (source == nullptr || count == 0) {
        set_pointer(cell, pool.intern(source, 0));
        return;
    }
    std::vector<View> views(source, source + count);
    for (View& view : views) {
        if (view.*data != nullptr) view.*data = static_cast<Pointer>(pool.intern(view.*data, view.*size));
    }
    set_pointer(cell, pool.intern(views.data(), count * sizeof(View)));
}

} // namespace

const void* payload_pool::intern(const void* data, std::size_t size) { return intern_counted(data, size).data; }

payload_pool::interned payload_pool::intern_counted(const void* data, std::size_t size)
{
    if (size == 0) return {};
    const std::string_view bytes{static_cast<const char*>(data), size};
    auto found = entries_.find(bytes);
    if (found != entries_.end()) {
        ++found->second;
        return {found->first.data(), &found->second};
    }
    found = entries_.emplace(std::string{bytes}, 1).first;
    return {found->first.data(), &found->second};
}

std::uint64_t payload_pool::use_count(std::string_view bytes) const
{
    auto found = entries_.find(bytes);
    return found == entries_.end() ? 0 : found->second;
}

void payload_pool::intern_cell(zdr_query_cell_t& cell)
{
    const std::uint64_t count = cell.payload.words[1];
    switch (cell.type) {
    case zdr_query_cell_blob:
    case zdr_query_cell_string: set_pointer(cell, intern(cell_pointer<const void>(cell), count)); break;
    case zdr_query_cell_double_array:
    case zdr_query_cell_int64_array: set_pointer(cell, intern(cell_pointer<const void>(cell), count * 8)); break;
    case zdr_query_cell_timestamp_array: set_pointer(cell, intern(cell_pointer<const void>(cell), count * 16)); break;
    case zdr_query_cell_blob_array:
        intern_view_array(*this, cell, &zdr_blob_t::content, &zdr_blob_t::content_length);
        break;
    case zdr_query_cell_string_array: intern_view_array(*this, cell, &zdr_string_t::data, &zdr_string_t::length); break;
    default: break;
    }
}

query_result::query_result(query_result&& other)
    : kind{other.kind},
      message{std::move(other.message)},
      point_count{other.point_count},
      blocks{std::move(other.blocks)},
      rows{std::move(other.rows)},
      column_names{std::move(other.column_names)},
      payloads{std::move(other.payloads)}
{
    other.clear_moved_from();
}

query_result& query_result::operator=(query_result&& other)
{
    if (this != &other) {
        kind = other.kind;
        message = std::move(other.message);
        point_count = other.point_count;
        blocks = std::move(other.blocks);
        rows = std::move(other.rows);
        column_names = std::move(other.column_names);
        payloads = std::move(other.payloads);
        other.clear_moved_from();
    }
    return *this;
}

void query_result::clear_moved_from() noexcept
{
    message.clear();
    blocks.clear();
    rows.clear();
    column_names.clear();
    payloads.clear();
}

void cell_memory_release::operator()(zdr_query_cell_t* cells) const noexcept
{
    if (cells == nullptr) return;
    if (mapped_bytes != 0)
        give_back_large_block(cells, mapped_bytes);
    else
        delete[] cells;
}

cell_block make_cell_block(std::size_t n)
{
    cell_block block;
    block.size = n;
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(zdr_query_cell_t)) throw std::bad_alloc{};
    const std::size_t bytes = n * sizeof(zdr_query_cell_t);
    if (bytes < large_memory_from) {
        block.cells = {new zdr_query_cell_t[n], cell_memory_release{}};
        return block;
    }
    const large_block mapped = take_large_block(bytes, true);
    block.cells = {static_cast<zdr_query_cell_t*>(mapped.memory), cell_memory_release{mapped.bytes}};
    return block;
}

zdr_query_cell_t* query_result::append_block(std::size_t n)
{
    blocks.push_back(make_cell_block(n));
    return blocks.back().cells.get();
}

query_result make_message_result(std::string text)
{
    query_result result;
    result.kind = query_result::result_kind::message;
    text.shrink_to_fit();
    result.message = std::move(text);
    return result;
}

} // namespace zdr::query
