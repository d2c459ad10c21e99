// Two's-complement wrapping arithmetic on signed 64-bit values. The time
// arithmetic is defined to wrap rather than trap: signed overflow would be
// undefined behaviour and -O2 removes code that relies on it.
#pragma once

#include <cstdint>

namespace zdr::time::detail {

[[nodiscard]] constexpr std::int64_t wrapping_add(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t r = 0;
    (void)__builtin_add_overflow(a, b, &r);
    return r;
}

[[nodiscard]] constexpr std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t r = 0;
    (void)__builtin_sub_overflow(a, b, &r);
    return r;
}

[[nodiscard]] constexpr std::int64_t wrapping_mul(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t r = 0;
    (void)__builtin_mul_overflow(a, b, &r);
    return r;
}

} // namespace zdr::time::detail
