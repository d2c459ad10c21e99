// A calendar-aware duration: years, months or days applied on the civil
// date, else an exact amount. Only the first non-zero of years, months and
// days takes effect; the exact part counts only when all three are zero.
#pragma once

#include <cstdint>

#include "zdr/time/timespec.hpp"

namespace zdr::time {

struct duration {
    std::int32_t years = 0;
    std::int32_t months = 0;
    std::int32_t days = 0; // a week count is stored as seven days
    zdr::timespec exact{};

    friend constexpr bool operator==(const duration&, const duration&) noexcept = default;
};

[[nodiscard]] constexpr bool is_zero(const duration& d) noexcept
{
    return d.years == 0 && d.months == 0 && d.days == 0 && d.exact.tv_sec == 0 && d.exact.tv_nsec == 0;
}

[[nodiscard]] constexpr bool has_calendar_part(const duration& d) noexcept
{
    return d.years != 0 || d.months != 0 || d.days != 0;
}

} // namespace zdr::time
