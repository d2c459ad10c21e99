#include "zdr/time/text.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <date/tz.h>
#include <fmt/format.h>

#include "zdr/time/calendar.hpp"
#include "zdr/time/wrapping.hpp"

namespace zdr::time {

namespace {

std::string format_seconds(std::int64_t seconds, std::string_view suffix)
{
    const std::int64_t day_count = floor_div(seconds, seconds_per_day);
    const std::int64_t second_of_day = floor_mod(seconds, seconds_per_day);
    const civil_date date = civil_from_days(day_count);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", date.year, date.month, date.day, second_of_day / 3600,
                       second_of_day / 60 % 60, second_of_day % 60, suffix);
}

std::int64_t offset_in_zone(const date::time_zone& zone, std::int64_t utc_seconds)
{
    const date::sys_seconds instant{std::chrono::seconds{utc_seconds}};
    return zone.get_info(instant).offset.count();
}

std::int64_t system_clock_seconds()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::floor<std::chrono::seconds>(since_epoch).count();
}

} // namespace

std::string format_utc_seconds(const zdr::timespec& t) { return format_seconds(t.tv_sec, "Z"); }

std::string format_local_timestamp(std::int64_t utc_seconds, std::int64_t offset_seconds)
{
    const std::int64_t offset_minutes = offset_seconds / 60;
    const char sign = offset_minutes < 0 ? '-' : '+';
    const std::int64_t magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    const std::string local = format_seconds(detail::wrapping_add(utc_seconds, offset_seconds), "");
    return fmt::format("{}{}{:02}{:02}", local, sign, magnitude / 60, magnitude % 60);
}

std::string format_local_timestamp(std::int64_t utc_seconds, std::string_view zone_name)
{
    const date::time_zone* zone = date::locate_zone(zone_name);
    return format_local_timestamp(utc_seconds, offset_in_zone(*zone, utc_seconds));
}

std::string current_local_timestamp()
{
    const std::int64_t now = system_clock_seconds();

    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
        std::string_view name{tz};
        if (name.front() == ':') name.remove_prefix(1);
        try {
            return format_local_timestamp(now, name);
        } catch (const std::runtime_error&) {
            // Not a zone name (a POSIX rule string, say): fall back to the
            // system's configured zone.
        }
    }

    std::error_code ec;
    if (!std::filesystem::exists("/etc/localtime", ec)) return format_seconds(now, "Z");

    const date::time_zone* zone = date::current_zone();
    return format_local_timestamp(now, offset_in_zone(*zone, now));
}

} // namespace zdr::time
