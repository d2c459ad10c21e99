// Conversions of one result column into another: a timestamp column to
// integers in a time unit (cast), integers to dotted IPv4 text (ip), and
// timestamps shifted to the local time of a zone (at_time_zone). Each keeps
// the rows' timestamps and order; an operand of another type gives
// 0xb1000022 without a column.
#pragma once

#include <cstdint>
#include <memory>

#include "zdr/query_results/kernels/executor/operation_result.hpp"

namespace date {
class time_zone;
}

namespace zdr::query {

// Time unit codes of a cast.
inline constexpr std::uint8_t unit_nanoseconds = 1;
inline constexpr std::uint8_t unit_microseconds = 2;
inline constexpr std::uint8_t unit_milliseconds = 3;
inline constexpr std::uint8_t unit_seconds = 4;

// A missing operand comes back as it is; a column of type -1 (none) gives a
// new empty column of type -1; a timestamp column gives an int64 column of
// seconds * 10^9 + nanoseconds (wrapping) divided by the unit, truncated
// toward zero. The null timestamp gives the int64 null in every unit. An
// unknown unit throws zdr::api_exception 0xb1000022 when the column has
// rows.
[[nodiscard]] operation_result apply_cast(const std::shared_ptr<timestamped_column>& operand, std::uint8_t unit);

// An int64 column to a string column of "a.b.c.d" from the low 32 bits,
// most significant byte first. A null row stays null.
[[nodiscard]] operation_result apply_ip(const std::shared_ptr<timestamped_column>& operand);

// A timestamp column's values plus the zone's UTC offset at each value; the
// row timestamps are not converted; null values stay null.
[[nodiscard]] operation_result apply_at_time_zone(const std::shared_ptr<timestamped_column>& operand,
                                                  const date::time_zone& zone);
// The same conversion of a column with timestamp storage
// (std::bad_variant_access for another).
[[nodiscard]] std::shared_ptr<timestamped_column> convert_to_time_zone(const timestamped_column& operand,
                                                                       const date::time_zone& zone);

} // namespace zdr::query
