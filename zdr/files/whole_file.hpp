// Whole-file writes: a text stored as a file's entire content.
//
// write_whole_file creates the file when it is absent (read and write for
// its owner only, 0600) or truncates it, and writes the text with one write
// call. A symbolic link at the path is never followed (the open fails with
// ELOOP), and the descriptor is not inherited by child processes. A write
// that stores fewer bytes than the text holds is a failure, never success:
// the file then keeps what was written and the caller hears the error.
//
// Failures are returned, never thrown, and logged at warning level with the
// path only (never the text, which may be a secret):
//   "io: cannot open file {}"    the open's errno
//   "io: cannot write file {}"   the write's errno (EIO for a short write
//                                that set none)
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace zdr::files {

[[nodiscard]] std::error_code write_whole_file(const std::filesystem::path& path, std::string_view text);

// The write step alone, on a descriptor open for writing: the text at
// offset 0 in one call, the file cut to the text's length. Logs as above.
[[nodiscard]] std::error_code write_whole_descriptor(int fd, const std::filesystem::path& path, std::string_view text);

// Opens `path` for writing without following a link, 0600 when created;
// `created` tells whether this call made the file. -1 with the error logged
// ("io: cannot open file {}") on failure. A file that is not a regular file
// is refused (EINVAL) and left as it is.
[[nodiscard]] int open_whole_file(const std::filesystem::path& path, bool& created, std::error_code& error);

} // namespace zdr::files

// The query engine's executors write their files through the same calls.
namespace zdr::query {
using zdr::files::open_whole_file;
using zdr::files::write_whole_descriptor;
using zdr::files::write_whole_file;
} // namespace zdr::query
