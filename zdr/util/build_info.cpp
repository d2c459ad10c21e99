/*
 * Gathers facts fixed when this unit is compiled, from build macros and predefined ones, into one
 * static record that callers share.
 */
#include "zdr/util/build_info.hpp"

namespace zdr::util {

const build_info & this_build() noexcept
{
    static const build_info info{
        ZDR_VERSION, ZDR_GIT_HASH, __DATE__, ZDR_BUILD_TYPE, "gcc", __VERSION__,
#if defined(__linux__)
        "linux",
#else
        "unknown",
#endif
#if defined(__x86_64__)
        "x86_64",
#elif defined(__aarch64__)
        "aarch64",
#else
        "unknown",
#endif
    };
    return info;
}

} // namespace zdr::util
