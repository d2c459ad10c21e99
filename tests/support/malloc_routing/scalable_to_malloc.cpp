// The scalable allocator's entry points routed to the C library's malloc,
// loaded ahead of the allocator with LD_PRELOAD in ThreadSanitizer runs.
//
// ThreadSanitizer follows memory through malloc and free. Blocks that the
// scalable allocator hands out again from its own thread-local lists look to
// it like one block written by two threads without synchronisation (a
// buffer freed by one thread and reused by another), which hides real races
// behind false ones. With this library preloaded, every scalable_malloc is a
// malloc that the sanitizer sees. Only the entry points the library and its
// dependencies call are here; the allocator's tuning calls succeed and do
// nothing.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <malloc.h>

namespace {

std::size_t alignment_of(std::size_t alignment) noexcept
{
    return alignment < sizeof(void*) ? sizeof(void*) : alignment;
}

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
