// The time value of the whole library: a point in time counted from
// 1970-01-01T00:00:00 UTC, or an exact duration.
//
// Layout (16 bytes, no padding), shared with the C API as zdr_timespec_t:
//   offset 0: tv_sec   signed 64-bit whole seconds (negative before 1970)
//   offset 8: tv_nsec  signed 64-bit nanoseconds, 0..999,999,999 in every
//                      value the time arithmetic produces
// The null time point of result columns is (INT64_MIN, INT64_MIN); the
// arithmetic does not recognise it, callers test for it first.
#pragma once

#ifdef __cplusplus

#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace zdr {

struct timespec {
    std::int64_t tv_sec = 0;
    std::int64_t tv_nsec = 0;

    // Ordered by seconds, then nanoseconds, both as signed integers.
    friend constexpr bool operator==(const timespec&, const timespec&) noexcept = default;
    friend constexpr std::strong_ordering operator<=>(const timespec&, const timespec&) noexcept = default;
};

inline constexpr timespec null_timespec{std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::min()};

[[nodiscard]] constexpr bool is_null(const timespec& t) noexcept { return t == null_timespec; }

inline constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

} // namespace zdr

// The C API's name for the same type.
using zdr_timespec_t = zdr::timespec;

static_assert(std::is_standard_layout_v<zdr::timespec>);
static_assert(std::is_trivially_copyable_v<zdr::timespec>);
static_assert(sizeof(zdr::timespec) == 16);
static_assert(offsetof(zdr::timespec, tv_sec) == 0);
static_assert(offsetof(zdr::timespec, tv_nsec) == 8);

#else // C translation units see the same layout.

#include <stdint.h>

typedef struct zdr_timespec_t {
    int64_t tv_sec;
    int64_t tv_nsec;
} zdr_timespec_t;

#endif
