// Argument checks shared by the C entry points and the library calls they
// reach (the batch push checks its table and column names with them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zdr::api {

// Argument checks of the C API: each throws zdr::api_exception with code
// 0xc2000018 and the message below.
//   "Got NULL {}"                  a required pointer is null
[[noreturn]] void throw_null_argument(std::string_view name);
//   "Got NULL {} with size > 0"    an array pointer is null with a count above 0
[[noreturn]] void throw_null_array(std::string_view name);
//   "Got NULL {} output parameter" an output pointer is null
[[noreturn]] void throw_null_output(std::string_view name);

// A zero-terminated string argument: null ("Got NULL {}"), empty ("Got
// empty {}"), longer than `max_length` bytes ("Got too big {} (max {}
// characters)", 0xc2000035) or not UTF-8 ("Got invalid UTF-8 string (size
// {})") throw; otherwise a view of its bytes. Reads at most max_length + 1
// bytes of the text.
[[nodiscard]] std::string_view check_string_argument(const char* text, std::string_view name, std::uint64_t max_length);

// Length of a zero-terminated text, reading at most `bound` bytes (the
// result is then `bound`); 0 for a null pointer.
[[nodiscard]] std::size_t bounded_strlen(const char* text, std::size_t bound) noexcept;

} // namespace zdr::api
