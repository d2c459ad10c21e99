// Faulting the pages of fresh memory in before its first writes.
//
// A fresh anonymous mapping has no pages: the first write to each takes a
// page fault, and the kernel clears the page inside it. A first large
// SELECT writes more than a GB so (its receive buffers, its cells, its row
// pointers), and the faults cost more than the clearing: one exception per
// 4 KiB page where huge pages are not to be had. MADV_POPULATE_WRITE faults
// a whole range in one call, as writes would (the pages are cleared and
// writable), without an exception per page: measured on our machines, 400
// MB took 160 ms so against 275 ms by touching each page, and four threads
// populating slices of it side by side 64 ms against 137 ms by touching.
//
// Populating never changes a byte that is there: a page already present is
// left alone, so a range may be populated while other threads write it.
// Kernels before 5.14 refuse the advice (EINVAL); the writes then fault the
// pages as before. Whether memory is fresh is asked of its first page
// (page_present): a mapping kept from an earlier result has its pages, and
// populating it again would only walk them.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace zdr::network {

// The size of the pages a range is widened to.
inline constexpr std::size_t populate_page = 4096;

// Faults in every page that [memory, memory + bytes) touches, cleared and
// writable; the range must lie in one private writable mapping. False when
// the kernel would not (the memory is then as before: its writes fault).
inline bool populate_pages(void* memory, std::size_t bytes) noexcept
{
#ifdef MADV_POPULATE_WRITE
    if (memory == nullptr || bytes == 0) return true;
    const auto first = reinterpret_cast<std::uintptr_t>(memory) & ~(std::uintptr_t{populate_page} - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(memory) + bytes;
    return ::madvise(reinterpret_cast<void*>(first), static_cast<std::size_t>(end - first), MADV_POPULATE_WRITE) == 0;
#else
    (void)memory;
    (void)bytes;
    return false;
#endif
}

// Whether the page holding `memory` is there (written before, or
// populated): a fresh mapping's first page is not, one kept from an earlier
// use has it. Unknown (mincore refused) reads as there.
inline bool page_present(const void* memory) noexcept
{
    const auto page = reinterpret_cast<std::uintptr_t>(memory) & ~(std::uintptr_t{populate_page} - 1);
    unsigned char present = 1;
    if (::mincore(reinterpret_cast<void*>(page), populate_page, &present) != 0) return true;
    return (present & 1) != 0;
}

} // namespace zdr::network
