#include "zdr/util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace zdr::util::detail {

bool scan_utf8(const char* data, std::size_t size) noexcept
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(data);
    std::size_t i = 0;
    while (i < size) {
        // ASCII runs are the common case of texts: skip them 32 bytes at a
        // time, then eight.
        if (size - i >= 32) {
            std::uint64_t w[4];
            std::memcpy(w, p + i, 32);
            if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) == 0) {
                i += 32;
                continue;
            }
        }
        if (size - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // Lead byte: length and the allowed range of the first continuation byte.
        std::size_t length;
        std::uint8_t low = 0x80, high = 0xbf;
        if (b >= 0xc2 && b <= 0xdf) {
            length = 2;
        } else if (b >= 0xe0 && b <= 0xef) {
            length = 3;
            if (b == 0xe0)
                low = 0xa0; // overlong below U+0800
            else if (b == 0xed)
                high = 0x9f; // surrogates U+D800..U+DFFF
        } else if (b >= 0xf0 && b <= 0xf4) {
            length = 4;
            if (b == 0xf0)
                low = 0x90; // overlong below U+10000
            else if (b == 0xf4)
                high = 0x8f; // above U+10FFFF
        } else {
            return false; // continuation byte, C0/C1 overlong leads, F5..FF
        }
        if (size - i < length) return false;
        if (p[i + 1] < low || p[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if ((p[i + k] & 0xc0) != 0x80) return false;
        i += length;
    }
    return true;
}

} // namespace zdr::util::detail
