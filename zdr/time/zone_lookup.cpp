/*
 * Turns a written zone name into an entry of the time-zone database and reads UTC offsets from it.
 * A lookup first rewrites offset forms to database names, then asks the database, and last
 * compares the name as given with the abbreviations in force now. An offset is stored with the
 * bounds of the period it holds for.
 */
#include "zdr/time/zone_lookup.hpp"

#include <chrono>
#include <stdexcept>

#include <date/tz.h>

namespace zdr::time {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_sign(char c) noexcept { return c == '+' || c == '-'; }

// "GMT", a sign and a digit somewhere in the name, not right after "Etc/".
bool has_bare_gmt_offset(std::string_view name) noexcept
{
    for (std::size_t p = name.find("GMT"); p != std::string_view::npos; p = name.find("GMT", p + 1)) {
        if (p + 4 >= name.size()) break; // no room for a sign and a digit, here or later
        if (!is_sign(name[p + 3]) || !is_digit(name[p + 4])) continue;
        // p >= 4 keeps p - 4 from wrapping below zero.
        if (p >= 4 && name.substr(p - 4, 4) == "Etc/") continue;
        return true;
    }
    return false;
}

const date::time_zone* locate(const std::string& name) noexcept
{
    try {
        return date::locate_zone(name);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

} // namespace

std::string normalize_zone_name(std::string_view name)
{
    if (name.size() == 3 && is_sign(name[0]) && is_digit(name[1]) && is_digit(name[2])) {
        const int hours = (name[1] - '0') * 10 + (name[2] - '0');
        // The sign flips because Etc names count hours west of Greenwich as positive: "+08" gives
        // "Etc/GMT-8".
        return std::string("Etc/GMT") + (name[0] == '+' ? '-' : '+') + std::to_string(hours);
    }
    if (has_bare_gmt_offset(name)) return "Etc/" + std::string(name);
    return std::string(name);
}

// On success name becomes the database name; on failure it stays as passed.
const date::time_zone* find_time_zone(std::string& name)
{
    std::string normalized = normalize_zone_name(name);
    if (const date::time_zone* zone = locate(normalized)) {
        name = std::move(normalized);
        return zone;
    }
    const auto now = std::chrono::system_clock::now();
    for (const date::time_zone& zone : date::get_tzdb().zones) {
        // Abbreviations follow the season, so "CEST" matches only in summer; the first zone in
        // database order wins.
        if (zone.get_info(now).abbrev == name) {
            name = std::string(zone.name());
            return date::locate_zone(name);
        }
    }
    return nullptr;
}

std::int64_t zone_offsets::look_up(std::int64_t seconds)
{
    const auto info = zone_->get_info(date::sys_seconds{std::chrono::seconds{seconds}});
    begin_ = info.begin.time_since_epoch().count();
    end_ = info.end.time_since_epoch().count();
    offset_ = info.offset.count();
    return offset_;
}

bool is_utc_zone(const date::time_zone* zone) noexcept
{
    if (zone == nullptr) return true;
    try {
        // Compares identity, not offset: another zone at offset zero gives false.
        return zone == date::locate_zone("Etc/UTC");
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace zdr::time
