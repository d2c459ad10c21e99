# Compiler, linker and cache settings shared by every target.

# ZDR_COMPILE_LAUNCHER replaces the cache, e.g. scripts/timed-compile to
# measure each unit's compile cost (scripts/compile-cost).
set(ZDR_COMPILE_LAUNCHER "" CACHE STRING "Compiler launcher used instead of ccache")
find_program(ZDR_CCACHE ccache)
if(ZDR_COMPILE_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZDR_COMPILE_LAUNCHER})
  set(CMAKE_C_COMPILER_LAUNCHER ${ZDR_COMPILE_LAUNCHER})
elseif(ZDR_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZDR_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${ZDR_CCACHE})
endif()

find_program(ZDR_MOLD mold)
if(ZDR_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# Every benchmark program carries the whole library's debug information:
# compressed, a bench build takes a few GB of disk instead of 25.
add_link_options($<$<CONFIG:RelWithDebInfo>:-Wl,--compress-debug-sections=zlib>)

# Nulls are NaN: fast-math would fold them away. Products and sums are rounded
# as written; code that wants a fused operation calls std::fma.
add_compile_options(-ffp-contract=off -fno-fast-math)

# ZDR_SANITIZE_LINK is also what a program linking the installed archives of
# such a build needs (the package passes it on).
set(ZDR_SANITIZE_LINK "")
if(ZDR_SANITIZE STREQUAL "address")
  set(ZDR_SANITIZE_LINK -fsanitize=address,undefined)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
elseif(ZDR_SANITIZE STREQUAL "thread")
  set(ZDR_SANITIZE_LINK -fsanitize=thread)
  # -Wno-tsan: Asio's fenced blocks use atomic_thread_fence, which GCC warns
  # about under ThreadSanitizer; with -Werror that would stop the build.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
endif()
add_link_options(${ZDR_SANITIZE_LINK})

# Warnings are errors in our own code only (imported targets are system headers).
set(ZDR_WARNINGS -Wall -Wextra -Werror)
# g++ 12 at -O3 (Release) reports every `" " + std::string` as an overlapping
# copy once the library's string code is inlined (GCC bug 105329, fixed in
# g++ 13); the -O1 and -O2 builds keep -Wrestrict as an error.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND ZDR_WARNINGS $<$<CONFIG:Release>:-Wno-restrict>)
endif()

set_property(GLOBAL PROPERTY JOB_POOLS grammar_pool=2 link_pool=4)

# Test code compiles in unity batches (zdr_unity_batches); 0 or 1 turns that
# off, e.g. to find which file of a batch a diagnostic belongs to.
# Batches of 16 rather than 8: the 16 query tests of two batches cost 62 CPU
# seconds as two (1.2 and 1.4 GB peak) and 47 as one (1.6 GB); 16 library
# units of the distributed reads 65 as two and 50 as one (1.6 GB).
set(ZDR_UNITY_BATCH 16 CACHE STRING "Sources per unity batch (0: no batches)")
