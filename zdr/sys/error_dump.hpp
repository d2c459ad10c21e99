// The fatal-error dump: a plain-text record appended to the dump file when a
// covered thread faults (seh.hpp).
//
//   \n-- BEGIN ZANDORA ERROR DUMP --\n
//   The error occurred on 2024.06.10T06.13.20.123456789 in the process id 4242\n
//   zandora version 0.1.0 build <revision> <date>\n
//   Boost libraries version 1.81.0\n
//   Intel tbb 2021.8 - interface 12.80 - runtime interface 12.80\n
//   Virtual memory: <used>/<total>\n            (only when the query succeeds)
//   Physical memory: <used>/<total>\n
//   Operating system: <text>\n
//   \nError context:\n<description>\n
//   \nBacktrace:\n + from address - 0x<16 hex digits> - <frame text>\n ...
//   \n-- END ZANDORA ERROR DUMP --\n
//
// Every piece goes to the file descriptor with one write call; generated
// lines are built in fixed stack buffers and cut at their limit. The dump is
// written from a fault handler: apart from naming the frames of the
// backtrace (which needs the symbol reader), nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

#include "zdr/io/file.hpp"

namespace zdr::sys {

inline constexpr std::size_t backtrace_slots = 63;

void write_error_dump(const io::file& f, const char* description) noexcept;

// Checks that `path` can be appended to; leaves no file behind when none
// existed. Errors: ENOENT (missing directory), ENOTDIR, EINVAL (not a
// regular file), or the open, seek and remove errors of the system.
boost::system::error_code check_dump_file(const std::filesystem::path& path);
boost::system::error_code check_writable_directory(const std::filesystem::path& directory);
boost::system::error_code probe_file(const std::filesystem::path& path, io::open_mode mode, bool remove);

// Return addresses of the calling thread, innermost first; at most
// slots - 1 frames, followed by a 0. Returns the count captured.
std::size_t capture_backtrace(std::uint64_t* frames, std::size_t slots) noexcept;
// One text per frame (empty when unknown). ENOMEM when an allocation fails,
// EINVAL when `frames` is null.
boost::system::error_code resolve_backtrace(const std::uint64_t* frames, std::size_t count,
                                            std::vector<std::string>& texts) noexcept;

void write_dump_begin(const io::file& f) noexcept;
void write_dump_origin(const io::file& f) noexcept;
void write_dump_versions(const io::file& f) noexcept;
void write_dump_system(const io::file& f) noexcept;
void write_dump_text(const io::file& f, const char* text) noexcept;
void write_dump_backtrace(const io::file& f, const std::uint64_t* frames, std::size_t count,
                          const std::vector<std::string>& texts) noexcept;
void write_dump_frame(const io::file& f, std::uint64_t address, const std::string& text) noexcept;
void write_dump_end(const io::file& f) noexcept;

// "YYYY.MM.DDTHH.MM.SS.nnnnnnnnn" (29 characters), universal time; a year
// beyond 9999 keeps its first four digits.
inline constexpr std::size_t dump_time_size = 29;
std::size_t format_dump_time(char* out, std::int64_t seconds, std::int64_t nanoseconds) noexcept;

} // namespace zdr::sys
