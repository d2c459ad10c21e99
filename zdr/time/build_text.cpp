#include "zdr/time/build_text.hpp"

#include <array>
#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "zdr/util/build_info.hpp"

namespace zdr::util {

namespace {

// Major, minor and patch of a "x.y.z" version; missing parts read 0.
std::array<unsigned, 3> version_numbers(std::string_view version)
{
    std::array<unsigned, 3> numbers{};
    for (unsigned & n : numbers) {
        const auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), n);
        if (ec != std::errc{})
            n = 0;
        version.remove_prefix(static_cast<std::size_t>(end - version.data()));
        if (version.empty() || version.front() != '.')
            break;
        version.remove_prefix(1);
    }
    return numbers;
}

// The instruction-set level the compiler was told to target.
constexpr std::string_view processor_generation()
{
#if defined(__x86_64__)
#if defined(__AVX512F__)
    return "x86-64-v4";
#elif defined(__AVX2__)
    return "x86-64-v3";
#elif defined(__SSE4_2__)
    return "x86-64-v2";
#else
    return "x86-64";
#endif
#elif defined(__aarch64__)
    return "armv8-a";
#else
    return "generic";
#endif
}

} // namespace

std::string version_text()
{
    const build_info & info = this_build();
    const auto [major, minor, patch] = version_numbers(info.version);
    return fmt::format("{}.{}.{} {} {} {}", major, minor, patch, info.version, info.build, info.date);
}

std::string target_text()
{
    return fmt::format("{} {} 64-bit", this_build().arch, processor_generation());
}

} // namespace zdr::util
