/*
 * Prints the build's description and the program options, and picks the locale. The version texts
 * come from the build information compiled into the program, and print_help puts the version block
 * before the options.
 */
#include "apps/crypto_feed/version_info.hpp"

#include <clocale>
#include <iostream>
#include <locale>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <gnu/libc-version.h>

#include "zdr/sys/build_info.hpp"

namespace zdr {

int version_major() noexcept
{
    return static_cast<int>(zdr::util::version_numbers(zdr::util::this_build().version)[0]);
}

int version_minor() noexcept
{
    return static_cast<int>(zdr::util::version_numbers(zdr::util::this_build().version)[1]);
}

void print_version_info(std::string_view title, std::ostream& out)
{
    const auto& b = zdr::util::this_build();
    fmt::print(out, "\n");
    fmt::print(out, "{} version: {}\n", title, b.version);
    fmt::print(out, "build: {}\n", b.build);
    fmt::print(out, "date: {}\n", b.date);
    fmt::print(out, "\n");
    // The glibc macros are fixed at compile time, so this names the version built against, not the
    // one running.
    fmt::print(out, "target: {}-{}-{}\n", b.arch, b.os, fmt::format("glibc{}.{}", __GLIBC__, __GLIBC_MINOR__));
    fmt::print(out, "compiler: {} ({})\n", b.compiler, b.compiler_version);
    fmt::print(out, "\n");
    fmt::print(out, "build type: {}\n", b.build_type.empty() ? std::string_view{"unspecified"} : b.build_type);
    fmt::print(out, "cpu: {}\n", b.cpu);
    fmt::print(out, "memory allocator: {}\n", "glibc malloc with the oneTBB scalable allocator");
    fmt::print(out, "\n");
    fmt::print(out, "Streams an exchange's market data into a zandora cluster.\n");
}

void print_help(std::string_view title, const boost::program_options::options_description& desc)
{
    print_version_info(title, std::cout);
    std::cout << fmt::format("\n{}\n", fmt::streamed(desc));
    std::cout.flush();
}

bool select_locale(std::span<const char* const> candidates)
{
    for (const char* name : candidates) {
        // A candidate must pass both libraries: setlocale returns null for a name it does not
        // know, and the std::locale constructor throws. If "en-US" is unknown and "en_US.UTF-8" is
        // installed, the second candidate is taken and the rest are not tried.
        if (std::setlocale(LC_ALL, name) == nullptr) continue;
        try {
            std::locale::global(std::locale(name));
            return true;
        } catch (const std::runtime_error&) {
            // The C library knows the name, the C++ library does not: try the next one.
        }
    }
    return false;
}

} // namespace zdr
