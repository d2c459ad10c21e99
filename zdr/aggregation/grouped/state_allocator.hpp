// The allocator of per-group state vectors and grouping tables. Rows reach
// their group's state in no order, so a table of a million groups is read
// at random over tens of megabytes: on 4 kB pages nearly every row then
// also misses the TLB. Blocks of 2 MB and more are taken aligned to 2 MB and
// marked for huge pages (madvise; the kernel may still decline), smaller
// ones come from the ordinary operator new.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>

namespace zdr::aggregation {

inline constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

template <typename T>
struct state_allocator {
    using value_type = T;

    state_allocator() = default;
    template <typename U>
    state_allocator(const state_allocator<U>&) noexcept
    {}

    [[nodiscard]] T* allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < huge_page_bytes) return static_cast<T*>(::operator new(bytes));
        const std::size_t rounded = (bytes + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
        void* p = ::operator new (rounded, std::align_val_t{huge_page_bytes});
        ::madvise(p, rounded, MADV_HUGEPAGE);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < huge_page_bytes)
            ::operator delete(p);
        else
            ::operator delete (p, std::align_val_t{huge_page_bytes});
    }

    template <typename U>
    friend bool operator==(const state_allocator&, const state_allocator<U>&) noexcept
    {
        return true;
    }
};

} // namespace zdr::aggregation
