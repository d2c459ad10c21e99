#include "apps/crypto_feed/version_info.hpp"

#include <charconv>
#include <clocale>
#include <iostream>
#include <locale>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <gnu/libc-version.h>

#include "zdr/util/build_info.hpp"

namespace zdr {

namespace {

// The n-th dot-separated number of the version text.
int version_part(std::size_t n) noexcept
{
    std::string_view v = zdr::util::this_build().version;
    for (std::size_t i = 0; i < n; ++i)
    {
        const auto dot = v.find('.');
        if (dot == std::string_view::npos) return 0;
        v.remove_prefix(dot + 1);
    }
    int value = 0;
    std::from_chars(v.data(), v.data() + v.size(), value);
    return value;
}

constexpr std::string_view cpu_target()
{
#if defined(__AVX512F__)
    return "x86-64-v4";
#elif defined(__AVX2__)
    return "x86-64-v3";
#elif defined(__SSE4_2__)
    return "x86-64-v2";
#elif defined(__x86_64__)
    return "x86-64";
#elif defined(__aarch64__)
    return "armv8-a";
#else
    return "generic";
#endif
}

} // namespace

int version_major() noexcept
{
    return version_part(0);
}

int version_minor() noexcept
{
    return version_part(1);
}

void print_version_info(std::string_view title, std::ostream & out)
{
    const auto & b = zdr::util::this_build();
    fmt::print(out, "\n");
    fmt::print(out, "{} version: {}\n", title, b.version);
    fmt::print(out, "build: {}\n", b.build);
    fmt::print(out, "date: {}\n", b.date);
    fmt::print(out, "\n");
    fmt::print(out, "target: {}-{}-{}\n", b.arch, b.os, fmt::format("glibc{}.{}", __GLIBC__, __GLIBC_MINOR__));
    fmt::print(out, "compiler: {} ({})\n", b.compiler, b.compiler_version);
    fmt::print(out, "\n");
    fmt::print(out, "build type: {}\n", b.build_type.empty() ? std::string_view{"unspecified"} : b.build_type);
    fmt::print(out, "cpu: {}\n", cpu_target());
    fmt::print(out, "memory allocator: {}\n", "glibc malloc with the oneTBB scalable allocator");
    fmt::print(out, "\n");
    fmt::print(out, "Streams an exchange's market data into a zandora cluster.\n");
}

void print_help(std::string_view title, const boost::program_options::options_description & desc)
{
    print_version_info(title, std::cout);
    std::cout << fmt::format("\n{}\n", fmt::streamed(desc));
    std::cout.flush();
}

bool select_locale(std::span<const char * const> candidates)
{
    for (const char * name : candidates)
    {
        if (std::setlocale(LC_ALL, name) == nullptr) continue;
        try
        {
            std::locale::global(std::locale(name));
            return true;
        }
        catch (const std::runtime_error &)
        {
            // The C library knows the name, the C++ library does not: try the next one.
        }
    }
    return false;
}

} // namespace zdr
