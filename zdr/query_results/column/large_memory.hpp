// Memory for the large arrays of results and result columns.
//
// Below a few huge pages a mapping of its own gains nothing over the heap.
// From two on it does: the heap maps such a block afresh each time and the
// kernel clears every page at its first write (the row pointers of a
// million rows, 8 MB, cost some 2,000 page faults a result; a column of a
// million row times twice that), while a released mapping kept for the next
// block of a like size has its pages already. Fresh mappings are marked for
// huge pages, so that they fault in 2 MB steps, as far as the kernel has
// free 2 MB blocks to give without compacting memory inside the fault
// (large_memory_pages.hpp).
//
// The kept mappings are shared by every user of this memory and bounded as
// mapping_cache.hpp says (a steady stream of like results reuses them; what
// one large result left behind goes back to the system within seconds).
#pragma once

#include <cstddef>

namespace zdr::query {

// The size of the huge page the mappings are rounded to.
inline constexpr std::size_t large_memory_page = std::size_t{2} << 20;
// From this many bytes on a block is a mapping of its own.
inline constexpr std::size_t large_memory_from = 2 * large_memory_page;

// `bytes` rounded up to whole huge pages.
[[nodiscard]] std::size_t large_memory_size(std::size_t bytes) noexcept;

// A mapping of at least `bytes` (from large_memory_from on): a kept one of
// exactly large_memory_size(bytes) or, with `any_fit`, of up to a quarter
// more, else a fresh one. Memory exhaustion throws std::bad_alloc.
struct large_block {
    void* memory = nullptr;
    std::size_t bytes = 0; // the mapping's whole size, for give_back_large_block
};
[[nodiscard]] large_block take_large_block(std::size_t bytes, bool any_fit);
// Keeps a mapping taken above (its whole size) for later takes, or unmaps
// it where the bounds leave no room.
void give_back_large_block(void* memory, std::size_t bytes) noexcept;

// Memory of `bytes`: the heap below large_memory_from, else a mapping as
// above. `release` takes the byte count given to `allocate`.
[[nodiscard]] void* allocate_result_array(std::size_t bytes);
void release_result_array(void* memory, std::size_t bytes) noexcept;

} // namespace zdr::query
