// Writes a whole text to a file in one write: the file is created (owner
// read and write) or truncated first, so a failed write leaves it empty or
// short. Failures are returned and logged at warning level, never thrown.
#pragma once

#include <filesystem>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace zdr::files {

boost::system::error_code write_whole_file(const std::filesystem::path& path, std::string_view text);

} // namespace zdr::files

namespace zdr::query {
using zdr::files::write_whole_file;
} // namespace zdr::query
