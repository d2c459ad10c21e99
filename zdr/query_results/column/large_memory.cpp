#include "zdr/query_results/column/large_memory.hpp"

#include <sys/mman.h>

#include <limits>
#include <new>

#include "zdr/query_results/column/large_memory_pages.hpp"
#include "zdr/query_results/column/mapping_cache.hpp"

namespace zdr::query {

namespace {

void unmap_large_block(void* memory, std::size_t bytes) noexcept { (void)::munmap(memory, bytes); }

// The mappings released blocks gave back, for the next ones; never
// destroyed, so that blocks released during exit still find it.
mapping_cache& released_mappings()
{
    static mapping_cache* const cache = new mapping_cache{mapping_cache::limits{}, unmap_large_block};
    return *cache;
}

// A fresh mapping of `bytes` (a multiple of the huge page), marked for huge
// pages as far as the kernel has free blocks for them
// (large_memory_pages.hpp).
[[nodiscard]] void* map_huge(std::size_t bytes)
{
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc{};
    // Only advice: where huge pages are off the block is ordinary memory.
    const std::size_t huge = huge_bytes_for_fresh_mapping(bytes, large_memory_page);
    if (huge != 0) (void)::madvise(memory, huge, MADV_HUGEPAGE);
    return memory;
}

} // namespace

std::size_t large_memory_size(std::size_t bytes) noexcept
{
    return (bytes + large_memory_page - 1) / large_memory_page * large_memory_page;
}

large_block take_large_block(std::size_t bytes, bool any_fit)
{
    // The byte count, rounded up to whole huge pages, must not wrap.
    if (bytes > std::numeric_limits<std::size_t>::max() - large_memory_page) throw std::bad_alloc{};
    const std::size_t mapped = large_memory_size(bytes);
    if (const mapping_cache::taken kept = released_mappings().take(mapped, mapping_cache::clock::now(), !any_fit);
        kept.memory != nullptr)
        return {kept.memory, kept.bytes};
    return {map_huge(mapped), mapped};
}

void give_back_large_block(void* memory, std::size_t bytes) noexcept
{
    if (!released_mappings().keep(memory, bytes, mapping_cache::clock::now())) unmap_large_block(memory, bytes);
}

void* allocate_result_array(std::size_t bytes)
{
    if (bytes < large_memory_from) return ::operator new(bytes);
    // Released with the size asked, so only a kept mapping of that very size
    // will do.
    return take_large_block(bytes, false).memory;
}

void release_result_array(void* memory, std::size_t bytes) noexcept
{
    if (memory == nullptr) return;
    if (bytes < large_memory_from)
        ::operator delete(memory);
    else
        give_back_large_block(memory, large_memory_size(bytes));
}

} // namespace zdr::query
