// Time zones by name, for AT TIME ZONE.
//
// Besides the names of the time-zone database (Europe/Paris, UTC,
// Etc/GMT-5), two fixed-offset forms are accepted and rewritten to database
// names first, and a zone abbreviation (CET) is accepted as a last resort:
// it names the first zone, in the database's order, that uses it now. A
// name is only ever looked up in the database, never used as a path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace zdr::time {

// First rule that applies:
//   "+05", "-10" (a sign and exactly two digits, hours east of Greenwich)
//       -> "Etc/GMT-5", "Etc/GMT+10" (the database counts the other way)
//   a name holding "GMT" + sign + a digit not preceded by "Etc/"
//       -> "Etc/" + the name ("GMT+5" -> "Etc/GMT+5", sign kept)
//   anything else unchanged.
[[nodiscard]] std::string normalize_zone_name(std::string_view name);

// The zone of `name`, or null when neither the database nor any zone's
// current abbreviation knows it. On success `name` becomes the name the zone
// was found under; otherwise it is left as passed.
[[nodiscard]] const date::time_zone* find_time_zone(std::string& name);

// Whether times in `zone` are UTC's: no zone (null) is UTC; false also when
// the database cannot be read.
[[nodiscard]] bool is_utc_zone(const date::time_zone* zone) noexcept;

// The UTC offset of one zone, daylight saving included, at instants given
// in seconds since the epoch. The database is asked only when an instant
// leaves the span its last answer holds for: a column of nearby times asks
// once or twice, not once per row.
class zone_offsets {
public:
    explicit zone_offsets(const date::time_zone& zone) noexcept : zone_(&zone) {}

    [[nodiscard]] std::int64_t at(std::int64_t seconds)
    {
        if (seconds >= begin_ && seconds < end_) return offset_;
        return look_up(seconds);
    }

private:
    std::int64_t look_up(std::int64_t seconds);

    const date::time_zone* zone_;
    std::int64_t begin_ = 0; // [begin_, end_): empty until the first answer
    std::int64_t end_ = 0;
    std::int64_t offset_ = 0;
};

} // namespace zdr::time
