// oneTBB's allocators routed to the C library's malloc, loaded ahead of them
// with LD_PRELOAD in ThreadSanitizer runs.
//
// ThreadSanitizer follows memory through malloc and free. Blocks that the
// scalable allocator hands out again from its own thread-local lists look to
// it like one block written by two threads without synchronisation (a
// buffer freed by one thread and reused by another), which hides real races
// behind false ones. With this library preloaded, each such block is a
// malloc that the sanitizer sees.
//
// Two sets of entry points reach the scalable allocator: its C functions
// (scalable_malloc and the rest), which scalable_allocator calls, and
// libtbb's, which the containers' default allocators call: allocate_memory
// for tbb_allocator (concurrent_hash_map) and cache_aligned_allocate for
// cache_aligned_allocator (concurrent_vector, the client pool). libtbb finds
// the scalable allocator through a handle of its own, which no preload
// replaces, so its entry points are defined here too, under their C++ names;
// libtbb calls them through its PLT as well, so its own blocks go the same
// way. Only the entry points the library and its dependencies call are here;
// the allocator's tuning calls succeed and do nothing.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <malloc.h>

// Included for their declarations only: the definitions below are then
// checked against libtbb's signatures, and so carry its mangled names.
#include <oneapi/tbb/cache_aligned_allocator.h>
#include <oneapi/tbb/tbb_allocator.h>

namespace {

std::size_t alignment_of(std::size_t alignment) noexcept
{
    return alignment < sizeof(void*) ? sizeof(void*) : alignment;
}

// libtbb's cache line (its cache_line_size() on x86_64). cache_line_size is
// routed as well, so that what the containers pad to and the alignment
// given here stay one number.
constexpr std::size_t cache_line = 128;

} // namespace

extern "C" {

void* scalable_malloc(std::size_t size) { return std::malloc(size); }
void scalable_free(void* p) { std::free(p); }
void* scalable_realloc(void* p, std::size_t size) { return std::realloc(p, size); }
void* scalable_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }
std::size_t scalable_msize(void* p) { return p == nullptr ? 0 : malloc_usable_size(p); }

int scalable_posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    return posix_memalign(out, alignment_of(alignment), size);
}

void* scalable_aligned_malloc(std::size_t size, std::size_t alignment)
{
    void* p = nullptr;
    if (posix_memalign(&p, alignment_of(alignment), size) != 0) {
        errno = ENOMEM;
        return nullptr;
    }
    return p;
}

void scalable_aligned_free(void* p) { std::free(p); }

void* scalable_aligned_realloc(void* p, std::size_t size, std::size_t alignment)
{
    if (p == nullptr) return scalable_aligned_malloc(size, alignment);
    if (size == 0) {
        std::free(p);
        return nullptr;
    }
    void* q = scalable_aligned_malloc(size, alignment);
    if (q == nullptr) return nullptr;
    const std::size_t old = malloc_usable_size(p);
    std::memcpy(q, p, old < size ? old : size);
    std::free(p);
    return q;
}

int scalable_allocation_mode(int, std::intptr_t) { return 0; }
int scalable_allocation_command(int, void*) { return 0; }

} // extern "C"

// Like libtbb's own, these throw std::bad_alloc rather than return null: the
// containers' allocators do not check.
void* tbb::detail::r1::allocate_memory(std::size_t size)
{
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc{};
    return p;
}

void tbb::detail::r1::deallocate_memory(void* p) { std::free(p); }

// allocate_memory is no longer the scalable allocator.
bool tbb::detail::r1::is_tbbmalloc_used() { return false; }

// Whole lines, so that no other block shares a line with this one: that is
// what the alignment is for.
void* tbb::detail::r1::cache_aligned_allocate(std::size_t size)
{
    if (size > ~std::size_t{0} - cache_line) throw std::bad_alloc{};
    const std::size_t lines = size == 0 ? 1 : (size + cache_line - 1) / cache_line;
    void* p = nullptr;
    if (posix_memalign(&p, cache_line, lines * cache_line) != 0) throw std::bad_alloc{};
    return p;
}

void tbb::detail::r1::cache_aligned_deallocate(void* p) { std::free(p); }

std::size_t tbb::detail::r1::cache_line_size() { return cache_line; }
