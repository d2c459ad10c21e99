#include "zdr/time/text.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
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

namespace {

std::string local_timestamp_at(std::int64_t now, const char* tz)
{
    if (tz != nullptr && *tz != '\0') {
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

    // The system's zone as the C library reads /etc/localtime: the zone
    // database's first lookup walks every zone file (milliseconds a process),
    // where this reads the one file.
    // tzset first: localtime_r alone may keep the zone the library read
    // before TZ was unset in this process.
    ::tzset();
    const std::time_t at = static_cast<std::time_t>(now);
    std::tm local{};
    if (::localtime_r(&at, &local) == nullptr) return format_seconds(now, "Z");
    return format_local_timestamp(now, static_cast<std::int64_t>(local.tm_gmtoff));
}

} // namespace

std::string current_local_timestamp()
{
    // Every request batch carries this text, and finding the system's zone
    // walks /etc/localtime's links each time: the text of the current second
    // is made once for the process, by the first thread that needs it (a
    // handle's connect makes it on a loop thread, ahead of the first
    // statement), and kept while the second and TZ stay the same.
    struct made {
        std::mutex lock;
        std::int64_t second = 0;
        bool valid = false;
        std::string tz;
        std::string text;
    };
    // Never destroyed: a thread still sending while the process exits finds
    // it whole.
    static made& last = *new made;
    const std::int64_t now = system_clock_seconds();
    const char* tz = std::getenv("TZ");
    const std::string_view tz_text = tz == nullptr ? std::string_view{} : std::string_view{tz};
    {
        std::lock_guard guard{last.lock};
        if (last.valid && last.second == now && last.tz == tz_text) return last.text;
    }
    std::string text = local_timestamp_at(now, tz);
    std::lock_guard guard{last.lock};
    // A thread that read the clock earlier does not put back an older second.
    if (!last.valid || last.second <= now) {
        last.text = text;
        last.tz.assign(tz_text);
        last.second = now;
        last.valid = true;
    }
    return text;
}

} // namespace zdr::time
