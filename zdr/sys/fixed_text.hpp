// Text built in a buffer the caller owns, without allocating and without a
// lock, so that the fault handler and the log thread may both use it.
//
//   char buffer[64];
//   zdr::sys::fixed_text t{buffer, sizeof buffer};
//   t.put("pid ");
//   t.put_unsigned(4242);          // t.size == 8, buffer holds "pid 4242"
//
// A piece that does not fit whole is cut at the capacity; what follows it is
// dropped. Nothing terminates the text: a caller that needs a zero leaves
// room for it and writes out[size].
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zdr::sys {

struct fixed_text {
    char* out;
    std::size_t capacity;
    std::size_t size = 0;

    void put(const char* p, std::size_t n) noexcept
    {
        const std::size_t room = capacity - size;
        if (n > room) n = room;
        std::memcpy(out + size, p, n);
        size += n;
    }
    void put(const char* s) noexcept { put(s, std::strlen(s)); }
    void put(std::string_view s) noexcept { put(s.data(), s.size()); }
    void put_char(char c) noexcept
    {
        if (size < capacity) out[size++] = c;
    }
    // The decimal digits of v, without leading zeros.
    void put_unsigned(std::uint64_t v) noexcept
    {
        char digits[20];
        std::size_t n = 0;
        do {
            digits[sizeof digits - 1 - n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        put(digits + sizeof digits - n, n);
    }
};

// The last `width` decimal digits of v, zero-filled, at out[0 .. width).
constexpr void put_padded(char* out, std::uint64_t v, int width) noexcept
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
}

} // namespace zdr::sys
