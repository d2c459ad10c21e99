// Text forms of time values in messages, log lines and generated names:
//   timestamp   "{seconds}.{nanoseconds}", both plain signed decimals (no
//               padding of the nanoseconds, no calendar): 12 s 5 ns is "12.5"
//   time range  "[{begin}, {end})"
// Only the plain placeholder is supported.
#pragma once

#include <utility>

#include <fmt/format.h>

#include "zdr/time/timespec.hpp"

template <>
struct fmt::formatter<zdr::timespec> {
    constexpr auto parse(fmt::format_parse_context& ctx) -> decltype(ctx.begin())
    {
        auto it = ctx.begin();
        if (it != ctx.end() && *it != '}') throw fmt::format_error("a timestamp takes no format options");
        return it;
    }
    template <typename FormatContext>
    auto format(const zdr::timespec& t, FormatContext& ctx) const -> decltype(ctx.out())
    {
        return fmt::format_to(ctx.out(), "{}.{}", t.tv_sec, t.tv_nsec);
    }
};

template <>
struct fmt::formatter<std::pair<zdr::timespec, zdr::timespec>> {
    constexpr auto parse(fmt::format_parse_context& ctx) -> decltype(ctx.begin())
    {
        auto it = ctx.begin();
        if (it != ctx.end() && *it != '}') throw fmt::format_error("a time range takes no format options");
        return it;
    }
    template <typename FormatContext>
    auto format(const std::pair<zdr::timespec, zdr::timespec>& r, FormatContext& ctx) const -> decltype(ctx.out())
    {
        return fmt::format_to(ctx.out(), "[{}, {})", r.first, r.second);
    }
};
