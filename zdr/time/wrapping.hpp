// Two's-complement wrapping arithmetic on signed values. The time arithmetic,
// the int64 columns and the aggregation sums are defined to wrap rather than
// trap: signed overflow would be undefined behaviour and -O2 removes code that
// relies on it.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

namespace zdr::time {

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

// -v; the smallest value of the type stays itself.
template <std::signed_integral T>
[[nodiscard]] constexpr T wrapping_negate(T v) noexcept
{
    using unsigned_type = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<unsigned_type>(unsigned_type{0} - static_cast<unsigned_type>(v)));
}

// |v|; the smallest int64 stays itself.
[[nodiscard]] constexpr std::int64_t abs_wrapping(std::int64_t v) noexcept { return v < 0 ? wrapping_negate(v) : v; }

// |v| as an unsigned value, exact for the smallest int64 too (2^63).
[[nodiscard]] constexpr std::uint64_t magnitude(std::int64_t v) noexcept
{
    return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

} // namespace zdr::time

// The names the time and aggregation code used before they were public.
namespace zdr::time::detail {

using time::wrapping_add;
using time::wrapping_mul;
using time::wrapping_sub;

} // namespace zdr::time::detail
