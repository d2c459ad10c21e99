// Single-value routines of predicate evaluation: the not-equal test of two
// doubles, the EPOCH casts of a timestamp and AT TIME ZONE of a timestamp.
// Applied once per row (or once to a constant); stateless, any thread.
#pragma once

#include <cstdint>

#include "zdr/query_results/kernels/operation_tags.hpp"
#include "zdr/time/timespec.hpp"

namespace date {
class time_zone;
}

namespace zdr::time {
class zone_offsets;
}

namespace zdr::query {

// NaN (the null double) on either side: false, a null row never passes.
// Otherwise the negation of the tolerant double equality (relative
// difference at most the double epsilon; zero against a tiny value of either
// sign equal; infinities equal only to themselves).
struct doubles_not_equal {
    [[nodiscard]] bool operator()(double left, double right) const noexcept;
};

// Nanoseconds, microseconds, milliseconds or seconds since the epoch (kinds
// 1 to 4), the quotient rounded toward zero, exact for every time point; a
// count past the int64 range (the nanoseconds of a time outside 1677-2262,
// the null timestamp in any unit) is the int64 null. Any other kind throws
// zdr::api_exception 0xb1000022.
[[nodiscard]] std::int64_t timestamp_to_epoch(cast_kind kind, const zdr::timespec& value);

// The wall-clock time of the zone at the instant (whole seconds of UTC
// decide the offset; nanoseconds unchanged). The null timestamp stays null.
// The zone must have been resolved (statement analysis does it); without
// one the value is returned unchanged.
[[nodiscard]] zdr::timespec timestamp_at_time_zone(const at_time_zone& op, const zdr::timespec& value);

// The same for rows of one zone: the offsets' cache keeps the database to
// one question per span of constant offset.
[[nodiscard]] zdr::timespec timestamp_in_zone(time::zone_offsets& zone, const zdr::timespec& value);

// The zone of an AT TIME ZONE node: the one statement analysis resolved,
// else the zone its name finds in the time-zone database (an evaluation asks
// once per node, never per row); null when neither knows it.
[[nodiscard]] const date::time_zone* zone_of(const at_time_zone& op);

} // namespace zdr::query
