/*
 * Formats the record from this_build() into two description strings, made afresh on each call;
 * version_numbers supplies the numeric parts of the version.
 */
#include "zdr/util/build_text.hpp"

#include <string_view>

#include <fmt/format.h>

#include "zdr/sys/build_info.hpp"

namespace zdr::util {

std::string version_text()
{
    const build_info& info = this_build();
    const auto [major, minor, patch] = version_numbers(info.version);
    return fmt::format("{}.{}.{} {} {} {}", major, minor, patch, info.version, info.build, info.date);
}

std::string target_text() { return fmt::format("{} {} 64-bit", this_build().arch, this_build().cpu); }

} // namespace zdr::util
