#include "zdr/query/result/query_result.hpp"

#include "zdr/query/result/mapping_cache.hpp"

#include <sys/mman.h>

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


namespace {

// Below a few huge pages a mapping of its own gains nothing over the heap.
// From two on it does: the heap maps such a block afresh each time (the row
// pointers of a million rows, 8 MB, cost the calling thread some 2,000 page
// faults a result), while a kept mapping has its pages already.
constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t mapped_from = 2 * huge_page;

[[nodiscard]] std::size_t mapped_size(std::size_t bytes) noexcept
{
    return (bytes + huge_page - 1) / huge_page * huge_page;
}

void unmap_result_memory(void* memory, std::size_t bytes) noexcept { (void)::munmap(memory, bytes); }

// The mappings released results gave back, for the next ones; never
// destroyed, so that results released during exit still find it.
mapping_cache& released_mappings()
{
    static mapping_cache* const cache = new mapping_cache{mapping_cache::limits{}, unmap_result_memory};
    return *cache;
}

void give_back_mapping(void* memory, std::size_t bytes) noexcept
{
    if (!released_mappings().keep(memory, bytes, mapping_cache::clock::now())) unmap_result_memory(memory, bytes);
}

// A mapping of `bytes` (a multiple of the huge page) marked for huge pages.
[[nodiscard]] void* map_huge(std::size_t bytes)
{
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc{};
    // Only advice: where huge pages are off the block is ordinary memory.
    (void)::madvise(memory, bytes, MADV_HUGEPAGE);
    return memory;
}

} // namespace

void cell_memory_release::operator()(zdr_query_cell_t* cells) const noexcept
{
    if (cells == nullptr) return;
    if (mapped_bytes != 0)
        give_back_mapping(cells, mapped_bytes);
    else
        delete[] cells;
}

void* allocate_result_array(std::size_t bytes)
{
    if (bytes > std::numeric_limits<std::size_t>::max() - huge_page) throw std::bad_alloc{};
    if (bytes < mapped_from) return ::operator new(bytes);
    // Released with the size asked, so only a kept mapping of that very size
    // will do.
    const std::size_t mapped = mapped_size(bytes);
    if (void* kept = released_mappings().take(mapped, mapping_cache::clock::now(), true).memory) return kept;
    return map_huge(mapped);
}

void release_result_array(void* memory, std::size_t bytes) noexcept
{
    if (memory == nullptr) return;
    if (bytes < mapped_from)
        ::operator delete(memory);
    else
        give_back_mapping(memory, mapped_size(bytes));
}

cell_block make_cell_block(std::size_t n)
{
    cell_block block;
    block.size = n;
    // The byte count, rounded up to whole huge pages, must not wrap.
    if (n > (std::numeric_limits<std::size_t>::max() - huge_page) / sizeof(zdr_query_cell_t)) throw std::bad_alloc{};
    const std::size_t bytes = n * sizeof(zdr_query_cell_t);
    if (bytes < mapped_from) {
        block.cells = {new zdr_query_cell_t[n], cell_memory_release{}};
        return block;
    }
    const std::size_t mapped = mapped_size(bytes);
    if (const mapping_cache::taken kept = released_mappings().take(mapped, mapping_cache::clock::now());
        kept.memory != nullptr) {
        block.cells = {static_cast<zdr_query_cell_t*>(kept.memory), cell_memory_release{kept.bytes}};
        return block;
    }
    block.cells = {static_cast<zdr_query_cell_t*>(map_huge(mapped)), cell_memory_release{mapped}};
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
