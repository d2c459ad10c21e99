// Facts about this build, fixed at configure time.
#pragma once

#include <array>
#include <string_view>

namespace zdr::util {

struct build_info {
    std::string_view version;    // "0.1.0"
    std::string_view build;      // source revision
    std::string_view date;       // compile date, "Mmm dd yyyy"
    std::string_view build_type; // CMake build type
    std::string_view compiler;   // "gcc"
    std::string_view compiler_version;
    std::string_view os;   // "linux"
    std::string_view arch; // "x86_64"
    std::string_view cpu;  // instruction-set level compiled for, "x86-64-v2"
};

const build_info& this_build() noexcept;

// Major, minor and patch of an "x.y.z" version text; missing parts read 0.
std::array<unsigned, 3> version_numbers(std::string_view version) noexcept;

} // namespace zdr::util
