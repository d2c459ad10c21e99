// A time point as a count of units since the epoch (nanoseconds, micro-
// seconds, milliseconds or seconds), truncated toward zero.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "zdr/time/timespec.hpp"

namespace zdr::time {

// The count of `unit_ns` nanoseconds (1, 1'000, 1'000'000 or 1'000'000'000;
// any positive unit) in t since the epoch, truncated toward zero. Computed
// in 128 bits, as the nanoseconds of a time past 2262 (or before 1677) do
// not fit 64; nothing when the count itself does not fit an int64 (the
// nanoseconds of such a time).
[[nodiscard]] constexpr std::optional<std::int64_t> epoch_units(const zdr::timespec& t, std::int64_t unit_ns) noexcept
{
    const __int128 ns = static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    const __int128 count = ns / unit_ns;
    if (count < std::numeric_limits<std::int64_t>::min() || count > std::numeric_limits<std::int64_t>::max())
        return std::nullopt;
    return static_cast<std::int64_t>(count);
}

} // namespace zdr::time
