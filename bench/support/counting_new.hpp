// Replaces the global operator new/delete of a benchmark executable with a
// pair that counts allocations and their bytes, so a benchmark can report allocations per row
// or per group. Include it in exactly one unit of the executable (each
// benchmark is one source file).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace zdr::bench {

inline std::atomic<std::uint64_t> allocations{0};
// The bytes those allocations asked for.
inline std::atomic<std::uint64_t> allocated_bytes{0};

} // namespace zdr::bench

// Kept out of line: inlined into library code, the free() below would meet
// pointers the compiler knows as coming from the standard operator new, and
// g++ 12 reports a mismatch that this replacement pair does not have.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
[[gnu::noinline]] void* operator new(std::size_t n)
{
    zdr::bench::allocations.fetch_add(1, std::memory_order_relaxed);
    zdr::bench::allocated_bytes.fetch_add(n, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc{};
}

[[gnu::noinline]] void* operator new(std::size_t n, std::align_val_t alignment)
{
    zdr::bench::allocations.fetch_add(1, std::memory_order_relaxed);
    zdr::bench::allocated_bytes.fetch_add(n, std::memory_order_relaxed);
    const auto a = static_cast<std::size_t>(alignment);
    if (void* p = std::aligned_alloc(a, (n + a - 1) / a * a)) return p;
    throw std::bad_alloc{};
}

[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
