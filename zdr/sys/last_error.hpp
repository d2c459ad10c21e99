// The calling thread's last-error value.
//
// Linux has no per-thread last-error slot beside errno, and errno is clobbered
// by any library call, so the library keeps its own thread_local value. Its
// values are the library's own fault numbers (the classic Windows-style
// last-error numbers below), not errno values: zdr::set_last_error_from_errno
// translates an errno into them, and zdr::to_api_error leaves one behind when
// it turns a system fault into a result code.
#pragma once

#include <cstdint>

namespace zdr::sys {

// Values of the last-error slot.
namespace last_error_value {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t file_not_found = 2;
inline constexpr std::uint32_t access_denied = 5;
inline constexpr std::uint32_t invalid_handle = 6;
inline constexpr std::uint32_t bad_format = 11;
inline constexpr std::uint32_t no_more_files = 18;
inline constexpr std::uint32_t seek_error = 25;
inline constexpr std::uint32_t general_failure = 31;
inline constexpr std::uint32_t sharing_violation = 32;
inline constexpr std::uint32_t lock_violation = 33;
inline constexpr std::uint32_t disk_full = 39;
inline constexpr std::uint32_t file_exists = 80;
inline constexpr std::uint32_t cannot_make = 82;
inline constexpr std::uint32_t directory_not_empty = 145;
inline constexpr std::uint32_t io_device_error = 1117;
} // namespace last_error_value

[[nodiscard]] std::uint32_t last_error() noexcept;
void set_last_error(std::uint32_t value) noexcept;

} // namespace zdr::sys
