// Byte counts and similar quantities as text with binary prefixes.
#pragma once

#include <cstdint>
#include <string>

namespace zdr::util {

// count / base^i with the largest i <= 8 that keeps the number at or above
// 1 (when possible), written with up to three fraction digits (rounded half
// up, trailing zeros dropped), a blank and the prefix, then the unit:
// format_byte_size(1536, "B", 1024) is "1.5 KiB", 1000 gives "1000 B".
// A unit longer than 25 characters gives the empty string; a null unit
// counts as empty.
[[nodiscard]] std::string format_byte_size(std::uint64_t count, const char* unit = "B", double base = 1024.0);

} // namespace zdr::util
