// Sums and differences of timestamps as the additive operators take them:
// the right value read as a duration. Seconds wrap in 64 bits; nanoseconds
// outside one second are carried into the seconds first (by division, so
// values far outside the range cost no more than others), and the result's
// nanoseconds are in [0, 10^9).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zdr/time/timespec.hpp"

namespace zdr::query::ops {

namespace detail {

inline constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

struct wide_time {
    std::uint64_t seconds;
    std::int64_t nanoseconds; // in [0, 10^9)
};

[[nodiscard]] inline wide_time split(const zdr::timespec& t) noexcept
{
    std::int64_t carry = t.tv_nsec / nanoseconds_per_second;
    std::int64_t rest = t.tv_nsec % nanoseconds_per_second;
    if (rest < 0) {
        rest += nanoseconds_per_second;
        carry -= 1;
    }
    return {static_cast<std::uint64_t>(t.tv_sec) + static_cast<std::uint64_t>(carry), rest};
}

[[nodiscard]] inline zdr::timespec normalised(std::uint64_t seconds, std::int64_t nanoseconds) noexcept
{
    if (nanoseconds < 0) {
        seconds -= 1;
        nanoseconds += nanoseconds_per_second;
    } else if (nanoseconds >= nanoseconds_per_second) {
        seconds += 1;
        nanoseconds -= nanoseconds_per_second;
    }
    return {static_cast<std::int64_t>(seconds), nanoseconds};
}

// Nanoseconds already within one second: the rows of every column the
// library makes, so the sums below skip the divisions for them.
[[nodiscard]] inline bool within_second(std::int64_t nanoseconds) noexcept
{
    return static_cast<std::uint64_t>(nanoseconds) < static_cast<std::uint64_t>(nanoseconds_per_second);
}

} // namespace detail

// Inlined into the column loops: a call per row costs more than the sum.
[[nodiscard, gnu::always_inline]] inline zdr::timespec timestamp_plus(const zdr::timespec& l,
                                                                      const zdr::timespec& r) noexcept
{
    if (detail::within_second(l.tv_nsec) && detail::within_second(r.tv_nsec)) {
        // At most one carry, taken without a branch: the rows of a column
        // carry in no regular pattern. A zero duration gives `l` as it is.
        const std::int64_t sum = l.tv_nsec + r.tv_nsec;
        const std::int64_t carry = sum >= detail::nanoseconds_per_second ? 1 : 0;
        return {static_cast<std::int64_t>(static_cast<std::uint64_t>(l.tv_sec) + static_cast<std::uint64_t>(r.tv_sec) +
                                          static_cast<std::uint64_t>(carry)),
                sum - carry * detail::nanoseconds_per_second};
    }
    if (r.tv_sec == 0 && r.tv_nsec == 0) return l;
    const detail::wide_time a = detail::split(l);
    const detail::wide_time b = detail::split(r);
    return detail::normalised(a.seconds + b.seconds, a.nanoseconds + b.nanoseconds);
}

// Rows [0, n) of two timestamp columns added row by row into o, the null
// timestamp where either side is null. The null timestamp's nanoseconds are
// not within one second, so a single test of both nanoseconds passes a row
// that is neither null nor in need of carry divisions (nearly every row) to
// the sum without null tests; the others take the null tests and the whole
// rule.
inline void timestamp_plus_rows(const zdr::timespec* l, const zdr::timespec* r, zdr::timespec* o,
                                std::size_t n) noexcept
{
    for (std::size_t m = 0; m < n; ++m) {
        const std::int64_t ln = l[m].tv_nsec;
        const std::int64_t rn = r[m].tv_nsec;
        if (detail::within_second(ln) & detail::within_second(rn)) {
            const std::int64_t sum = ln + rn;
            const std::int64_t carry = sum >= detail::nanoseconds_per_second ? 1 : 0;
            o[m] = {static_cast<std::int64_t>(static_cast<std::uint64_t>(l[m].tv_sec) +
                                              static_cast<std::uint64_t>(r[m].tv_sec) +
                                              static_cast<std::uint64_t>(carry)),
                    sum - carry * detail::nanoseconds_per_second};
        } else {
            o[m] = zdr::is_null(l[m]) || zdr::is_null(r[m]) ? zdr::null_timespec : timestamp_plus(l[m], r[m]);
        }
    }
}

// A duration whose seconds exceed the time's gives the epoch; equal seconds
// with more nanoseconds on the right give a negative distance (-1 s plus the
// complement), which is a value.
[[nodiscard]] inline zdr::timespec timestamp_minus(const zdr::timespec& l, const zdr::timespec& r) noexcept
{
    if (r.tv_sec == 0 && r.tv_nsec == 0) return l;
    if (r.tv_sec > l.tv_sec) return {0, 0};
    if (detail::within_second(l.tv_nsec) && detail::within_second(r.tv_nsec))
        return detail::normalised(static_cast<std::uint64_t>(l.tv_sec) - static_cast<std::uint64_t>(r.tv_sec),
                                  l.tv_nsec - r.tv_nsec);
    const detail::wide_time a = detail::split(l);
    const detail::wide_time b = detail::split(r);
    return detail::normalised(a.seconds - b.seconds, a.nanoseconds - b.nanoseconds);
}

} // namespace zdr::query::ops
