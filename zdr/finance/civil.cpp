/*
 * Turns a second count into UTC text; flooring to the day keeps the time of day non-negative, so
 * -1 gives 1969-12-31T23:59:59Z.
 */
#include "zdr/finance/civil.hpp"

#include <fmt/format.h>

namespace zdr::finance {

std::string iso_seconds_text(std::int64_t seconds)
{
    const std::int64_t days = floor_days(seconds);
    const std::int64_t sod = seconds - days * 86400;
    const civil_date d = civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", d.year, d.month, d.day, sod / 3600, sod / 60 % 60,
                       sod % 60);
}

} // namespace zdr::finance
