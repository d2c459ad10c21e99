// A calendar duration as a fixed length, for the table options that store
// one (SHARD_SIZE, TTL): a day counts 86,400 s, a month 2,629,746 s (the
// average Gregorian month, 48,699 x 54 s) and a year 12 months.
//
// The total is computed exactly (128-bit), truncated toward zero and
// saturated to the signed 64-bit range: no duration the grammar can read
// wraps around.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

#include "zdr/time/duration.hpp"

namespace zdr::query::grammar {

// ((12 x years + months) x 48,699 + days x 1,600) x 54 s + seconds, in ns.
[[nodiscard]] constexpr __int128 duration_total_nanoseconds(const zdr::time::duration& d) noexcept
{
    const __int128 units_of_54s = (__int128{12} * d.years + d.months) * 48'699 + __int128{d.days} * 1'600;
    const __int128 seconds = units_of_54s * 54 + d.exact.tv_sec;
    return seconds * 1'000'000'000 + d.exact.tv_nsec;
}

[[nodiscard]] constexpr std::int64_t saturate_to_int64(__int128 value) noexcept
{
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    if (value < lowest) return lowest;
    if (value > highest) return highest;
    return static_cast<std::int64_t>(value);
}

[[nodiscard]] constexpr std::chrono::milliseconds duration_to_milliseconds(const zdr::time::duration& d) noexcept
{
    return std::chrono::milliseconds{saturate_to_int64(duration_total_nanoseconds(d) / 1'000'000)};
}

[[nodiscard]] constexpr std::chrono::seconds duration_to_seconds(const zdr::time::duration& d) noexcept
{
    return std::chrono::seconds{saturate_to_int64(duration_total_nanoseconds(d) / 1'000'000'000)};
}

} // namespace zdr::query::grammar
