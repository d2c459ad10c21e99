/*
 * Compares doubles, turns timestamps into epoch counts and shifts them to a zone's wall clock, one
 * value per call. The zone work ends in timestamp_in_zone, which takes the offset from a
 * zone_offsets object; timestamp_at_time_zone builds such an object for a single value.
 */
#include "zdr/query/expression/scalar_casts.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <date/tz.h>

#include "zdr/sys/result_code.hpp"
#include "zdr/time/epoch_units.hpp"
#include "zdr/time/zone_lookup.hpp"
#include "zdr/util/nearly_equal.hpp"

namespace zdr::query {

bool doubles_not_equal::operator()(double left, double right) const noexcept
{
    // Must come before the negation, which would turn a "not equal" answer for NaN into a pass.
    if (std::isnan(left) || std::isnan(right)) return false;
    return !zdr::finance::nearly_equal(left, right);
}

std::int64_t timestamp_to_epoch(cast_kind kind, const zdr::timespec& value)
{
    // Nanoseconds per unit of the result: 1.5 s as epoch_ms is 1'500'000'000 / 1'000'000 = 1500.
    std::int64_t divisor = 0;
    switch (kind) {
    case cast_kind::epoch_ns: divisor = 1; break;
    case cast_kind::epoch_us: divisor = 1'000; break;
    case cast_kind::epoch_ms: divisor = 1'000'000; break;
    case cast_kind::epoch_s: divisor = 1'000'000'000; break;
    default: throw_api_exception(zdr_e_incompatible_type);
    }
    // Exact for every time point; a count past the int64 range (the
    // nanoseconds of a time after 2262) is the int64 null, not a wrapped
    // number.
    return zdr::time::epoch_units(value, divisor).value_or(std::numeric_limits<std::int64_t>::min());
}

zdr::timespec timestamp_in_zone(time::zone_offsets& zone, const zdr::timespec& value)
{
    if (zdr::is_null(value)) return value;
    const std::int64_t offset = zone.at(value.tv_sec);
    // Added as unsigned because signed overflow is undefined; a sum at the edge of the range wraps
    // instead.
    return zdr::timespec{
        static_cast<std::int64_t>(static_cast<std::uint64_t>(value.tv_sec) + static_cast<std::uint64_t>(offset)),
        value.tv_nsec};
}

zdr::timespec timestamp_at_time_zone(const at_time_zone& op, const zdr::timespec& value)
{
    if (op.resolved_zone == nullptr) return value;
    // Lives for this call only, so a loop over rows should keep one zone_offsets and call
    // timestamp_in_zone.
    time::zone_offsets zone(*op.resolved_zone);
    return timestamp_in_zone(zone, value);
}

const date::time_zone* zone_of(const at_time_zone& op)
{
    if (op.resolved_zone != nullptr) return op.resolved_zone;
    std::string name = op.zone;
    return time::find_time_zone(name);
}

} // namespace zdr::query
