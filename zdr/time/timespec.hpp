// The time value of the whole library: a point in time counted from
// 1970-01-01T00:00:00 UTC, or an exact duration.
//
// Layout (16 bytes, no padding); the record is the C API's zdr_timespec_t:
//   offset 0: tv_sec   signed 64-bit whole seconds (negative before 1970)
//   offset 8: tv_nsec  signed 64-bit nanoseconds, 0..999,999,999 in every
//                      value the time arithmetic produces
// The null time point of result columns is (INT64_MIN, INT64_MIN); the
// arithmetic does not recognise it, callers test for it first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "zdr/zdr_api.h" // zdr_timespec_t, named zdr::timespec

namespace zdr {

inline constexpr timespec null_timespec{std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::min()};

[[nodiscard]] constexpr bool is_null(const timespec& t) noexcept { return t == null_timespec; }

inline constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

// A time point as nanoseconds since 1970 in 128 bits, where no time point
// overflows, and back (seconds floored, nanoseconds in [0, 1e9)); the
// result of a count beyond the 64-bit seconds range is truncated.
[[nodiscard]] constexpr __int128 wide_nanoseconds(const timespec& t) noexcept
{
    return static_cast<__int128>(t.tv_sec) * nanoseconds_per_second + t.tv_nsec;
}

[[nodiscard]] constexpr timespec from_wide_nanoseconds(__int128 ns) noexcept
{
    __int128 s = ns / nanoseconds_per_second;
    __int128 rest = ns % nanoseconds_per_second;
    if (rest < 0) {
        rest += nanoseconds_per_second;
        --s;
    }
    return {static_cast<std::int64_t>(s), static_cast<std::int64_t>(rest)};
}

} // namespace zdr

static_assert(std::is_standard_layout_v<zdr::timespec>);
static_assert(std::is_trivially_copyable_v<zdr::timespec>);
static_assert(sizeof(zdr::timespec) == 16);
static_assert(offsetof(zdr::timespec, tv_sec) == 0);
static_assert(offsetof(zdr::timespec, tv_nsec) == 8);
