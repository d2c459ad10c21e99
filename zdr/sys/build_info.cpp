/*
 * Collects what the preprocessor knows about the build into one constant record, made on the first
 * call, and splits a dotted version text into three numbers.
 */
#include "zdr/sys/build_info.hpp"

#include <charconv>
#include <system_error>

namespace zdr::util {

const build_info& this_build() noexcept
{
    // The instruction-set tests go from the widest level down, because an AVX2 build also defines
    // the SSE4.2 macro and would otherwise report the lower level.
    static const build_info info
    {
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
#if defined(__AVX512F__)
            "x86-64-v4",
#elif defined(__AVX2__)
            "x86-64-v3",
#elif defined(__SSE4_2__)
            "x86-64-v2",
#elif defined(__x86_64__)
            "x86-64",
#elif defined(__aarch64__)
            "armv8-a",
#else
            "generic",
#endif
    };
    return info;
}

std::array<unsigned, 3> version_numbers(std::string_view version) noexcept
{
    std::array<unsigned, 3> numbers{};
    for (unsigned& n : numbers) {
        const auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), n);
        // An overflowing part reads as 0 but end still moves past its digits, so "99999999999.2"
        // gives {0, 2, 0}.
        if (ec != std::errc{}) n = 0;
        version.remove_prefix(static_cast<std::size_t>(end - version.data()));
        // Any other character ends the parse: "1.10-rc2" gives {1, 10, 0}.
        if (version.empty() || version.front() != '.') break;
        version.remove_prefix(1);
    }
    return numbers;
}

} // namespace zdr::util
