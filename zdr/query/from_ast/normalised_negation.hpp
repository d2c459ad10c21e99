// The negation of a duration as written after a minus sign ("$timestamp -
// 1h", the argument -30s): the calendar fields negated, the exact part
// negated as one amount and brought back to nanoseconds 0..999,999,999, so
// minus 1500ms is seconds -2 and nanoseconds 500,000,000 (not -1 and
// -500,000,000, and never -0.5 s). Fields wrap instead of overflowing.
#pragma once

#include <cstdint>

#include "zdr/time/duration.hpp"

namespace zdr::query {

[[nodiscard]] constexpr zdr::time::duration normalised_negation(const zdr::time::duration& d) noexcept
{
    const auto neg32 = [](std::int32_t v) { return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v)); };
    constexpr __int128 billion = 1'000'000'000;
    const __int128 total = -(static_cast<__int128>(d.exact.tv_sec) * billion + d.exact.tv_nsec);
    __int128 seconds = total / billion;
    __int128 nanoseconds = total % billion;
    if (nanoseconds < 0) {
        nanoseconds += billion;
        seconds -= 1;
    }
    zdr::time::duration out;
    out.years = neg32(d.years);
    out.months = neg32(d.months);
    out.days = neg32(d.days);
    out.exact.tv_sec = static_cast<std::int64_t>(static_cast<std::uint64_t>(seconds));
    out.exact.tv_nsec = static_cast<std::int64_t>(nanoseconds);
    return out;
}

} // namespace zdr::query
