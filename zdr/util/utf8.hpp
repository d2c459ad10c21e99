// Strict UTF-8 validation of names and string values.
//
// Accepted: the shortest encoding of every scalar value U+0000..U+10FFFF
// except the surrogates U+D800..U+DFFF. Refused: stray continuation bytes,
// truncated sequences, overlong forms (C0, C1, E0 80..9F, F0 80..8F), encoded
// surrogates (ED A0..BF), values above U+10FFFF (F4 90.., F5..FF). A zero
// byte is a valid character: callers measure their text first.
#pragma once

#include <cstddef>
#include <string_view>

namespace zdr::util {

[[nodiscard]] bool is_valid_utf8(const char* data, std::size_t size) noexcept;

[[nodiscard]] inline bool is_valid_utf8(std::string_view text) noexcept
{
    return is_valid_utf8(text.data(), text.size());
}

} // namespace zdr::util
