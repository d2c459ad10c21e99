// The routing library preloaded, as the ThreadSanitizer runs load it (the
// test's environment sets LD_PRELOAD): every allocator entry point that the
// library, its containers and libtbb bind resolves to it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include <dlfcn.h>

#include <gtest/gtest.h>
#include <oneapi/tbb/cache_aligned_allocator.h>

namespace {

// The file of the object that the process's lookup binds name to.
std::string_view defining_file(const char* name)
{
    void* const symbol = dlsym(RTLD_DEFAULT, name);
    if (symbol == nullptr) return "(undefined)";
    Dl_info info{};
    if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return "(unknown)";
    return info.dli_fname;
}

TEST(MallocRouting, EveryAllocatorEntryPointBindsToTheRoutingLibrary)
{
    // libtbb's by their C++ names: allocate_memory and deallocate_memory
    // (tbb_allocator), cache_aligned_allocate and cache_aligned_deallocate
    // (cache_aligned_allocator) and cache_line_size.
    for (const char* name :
         {"scalable_malloc", "scalable_free", "scalable_realloc", "scalable_aligned_malloc", "scalable_aligned_free",
          "_ZN3tbb6detail2r115allocate_memoryEm", "_ZN3tbb6detail2r117deallocate_memoryEPv",
          "_ZN3tbb6detail2r122cache_aligned_allocateEm", "_ZN3tbb6detail2r124cache_aligned_deallocateEPv",
          "_ZN3tbb6detail2r115cache_line_sizeEv"}) {
        EXPECT_TRUE(defining_file(name).ends_with("/" ZDR_MALLOC_ROUTING)) << name << " is " << defining_file(name);
    }
}

TEST(MallocRouting, CacheAlignedBlocksStartOnALineAndHoldTheirSize)
{
    tbb::cache_aligned_allocator<unsigned char> alloc;
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{127}, std::size_t{128}, std::size_t{129}, std::size_t{1000}}) {
        unsigned char* p = alloc.allocate(size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 128, 0u) << size;
        std::memset(p, 0xa5, size);
        alloc.deallocate(p, size);
    }
}

TEST(MallocRouting, ACacheAlignedSizeThatWouldWrapIsRefused)
{
    tbb::cache_aligned_allocator<unsigned char> alloc;
    EXPECT_THROW(static_cast<void>(alloc.allocate(~std::size_t{0} - 64)), std::bad_alloc);
}

} // namespace
