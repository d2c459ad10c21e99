/*
 * Works out the derived values of an ORDERBOOK request: the time range its points cover, its step
 * in nanoseconds and the level limit that applies. The functions keep no state of their own. For a
 * list, span looks only at the first and last point, so it depends on the list being sorted.
 */
#include "zdr/finance/orderbook/orderbook_types.hpp"

#include <cmath>

#include <fmt/format.h>

#include "zdr/time/arithmetic.hpp"

namespace zdr::finance {

zdr::timespec plus_ns(zdr::timespec t, std::int64_t n) noexcept { return zdr::time::add_nanoseconds(t, n); }

std::pair<zdr::timespec, zdr::timespec> orderbook_timeline::span() const noexcept
{
    if (!is_list) return {start, end};
    if (points.empty()) return {zdr::timespec{0, 0}, zdr::timespec{0, 0}};
    // The end is exclusive, so 1 ns is added to keep the last point inside: points 5 s and 9 s
    // give [5, 9.000000001).
    return {points.front(), plus_ns(points.back(), 1)};
}

std::string time_text(zdr::timespec t) { return fmt::format("{}.{:09d}", t.tv_sec, t.tv_nsec); }

std::int64_t step_nanoseconds(const zdr::time::duration& step) noexcept
{
    // Unsigned arithmetic: the wrap is wanted, signed overflow would be undefined.
    const std::uint64_t months = 12u * static_cast<std::uint64_t>(static_cast<std::int64_t>(step.years)) +
                                 static_cast<std::uint64_t>(static_cast<std::int64_t>(step.months));
    // The factor 54 turns this into seconds: 48,699 x 54 = 2,629,746 for a month and 1,600 x 54 =
    // 86,400 for a day.
    const std::uint64_t units =
        (months * 48699u + 1600u * static_cast<std::uint64_t>(static_cast<std::int64_t>(step.days))) * 54u;
    // Keeps the low 32 bits as a signed number, so 24,856 days (2,147,558,400 s) come out as
    // -2,147,408,896 s.
    const auto units32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(units));
    const std::uint64_t seconds =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(units32)) + static_cast<std::uint64_t>(step.exact.tv_sec);
    return static_cast<std::int64_t>(seconds * 1'000'000'000u + static_cast<std::uint64_t>(step.exact.tv_nsec));
}

level_limit make_level_limit(std::uint64_t max_level, double abs_delta, double rel_delta) noexcept
{
    level_limit limit;
    if (max_level != 0) {
        limit.kind = level_limit_kind::max_level;
        limit.max_level = max_level;
    } else if (abs_delta >= 0) { // false for NaN
        limit.kind = level_limit_kind::abs_delta;
        limit.abs_delta = abs_delta;
    } else if (rel_delta >= 0) {
        limit.kind = level_limit_kind::rel_delta;
        limit.rel_delta = rel_delta;
    }
    return limit;
}

} // namespace zdr::finance
