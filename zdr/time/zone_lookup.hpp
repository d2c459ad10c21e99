// Time zones by name, for AT TIME ZONE.
//
// Besides the names of the time-zone database (Europe/Paris, UTC,
// Etc/GMT-5), two fixed-offset forms are accepted and rewritten to database
// names first, and a zone abbreviation (CET) is accepted as a last resort:
// it names the first zone, in the database's order, that uses it now. A
// name is only ever looked up in the database, never used as a path.
#pragma once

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

} // namespace zdr::time
