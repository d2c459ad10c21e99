/*
 * Turns bad pointer and string arguments into api_exception; check_string_argument measures the
 * text through bounded_strlen, so a huge or unterminated text is not scanned past the bound.
 */
#include "zdr/util/argument_checks.hpp"

#include <cstring>

#include "zdr/sys/result_code.hpp"
#include "zdr/util/utf8.hpp"

namespace zdr::api {

void throw_null_argument(std::string_view name) { throw api_exception{zdr_e_invalid_argument, "Got NULL {}", name}; }

void throw_null_array(std::string_view name)
{
    throw api_exception{zdr_e_invalid_argument, "Got NULL {} with size > 0", name};
}

void throw_null_output(std::string_view name)
{
    throw api_exception{zdr_e_invalid_argument, "Got NULL {} output parameter", name};
}

std::size_t bounded_strlen(const char* text, std::size_t bound) noexcept
{
    if (text == nullptr) return 0;
    return ::strnlen(text, bound);
}

std::string_view check_string_argument(const char* text, std::string_view name, std::uint64_t max_length)
{
    if (text == nullptr) throw_null_argument(name);
    // One byte beyond the limit is enough to tell too long from just fitting: with max_length 4, a
    // 9-byte text measures 5 and is refused. Saturating keeps SIZE_MAX + 1 from wrapping to 0.
    const std::size_t bound = max_length >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(max_length) + 1;
    const std::size_t length = bounded_strlen(text, bound);
    if (length == 0) throw api_exception{zdr_e_invalid_argument, "Got empty {}", name};
    if (length > max_length)
        throw api_exception{zdr_e_alias_too_long, "Got too big {} (max {} characters)", name, max_length};
    if (!util::is_valid_utf8(text, length))
        throw api_exception{zdr_e_invalid_argument, "Got invalid UTF-8 string (size {})", length};
    // The view borrows the caller's bytes, so the text must outlive it.
    return {text, length};
}

} // namespace zdr::api
