/*
 * Checks that a partition layout is consistent, builds such a layout from one group number per
 * row, and works out the time frame of a single row. The layout lists the rows partition after
 * partition, with each partition's exclusive end beside it. Frame bounds are resolved begin first,
 * since an end given as a span is measured from the begin. Shifted times go through 128-bit
 * nanoseconds or, for moderate calendar steps, through the civil calendar.
 */
#include "zdr/query_results/windows/window_frames.hpp"

#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "zdr/sys/result_code.hpp"
#include "zdr/time/arithmetic.hpp"

namespace zdr::query::windows::kernel_detail {

// Throws an internal error at the first broken rule. Empty partitions pass, as equal neighbouring
// ends are accepted, and zero rows pass with no ends at all.
void check_partitions(const window_partitions& p, std::uint64_t n)
{
    if (p.permutation.size() != n) throw_internal_error("window: the permutation does not cover the rows");
    // With the size already equal to n, in range and no repeats together mean that every row
    // occurs exactly once.
    std::vector<bool> seen(n, false);
    for (const std::uint64_t r : p.permutation) {
        if (r >= n || seen[r]) throw_internal_error("window: the permutation is not one of the rows");
        seen[r] = true;
    }
    std::uint64_t previous = 0;
    for (const std::uint64_t e : p.ends) {
        if (e < previous || e > n) throw_internal_error("window: partition ends out of order");
        previous = e;
    }
    if (previous != n) throw_internal_error("window: the partitions do not end at the last row");
    if (!p.group_of_row.empty() && p.group_of_row.size() != n)
        throw_internal_error("window: one group per row expected");
}

} // namespace zdr::query::windows::kernel_detail

namespace zdr::query::windows {

namespace {

using kernel_detail::nanos;
using kernel_detail::to_nanoseconds;

constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

// ---------------------------------------------------------------------------
// Time arithmetic of the frame bounds. Bounds saturate at the ends of the
// 64-bit second range: a wrapped bound would turn a huge window into an empty
// one (or the reverse).

zdr::timespec from_nanoseconds(__int128 total) noexcept
{
    // Division truncates toward zero, so a negative remainder is folded back to keep the
    // nanoseconds non-negative: a total of -1 gives s = 0, n = -1, then s = -1, n = nanos - 1.
    __int128 s = total / nanos;
    __int128 n = total % nanos;
    if (n < 0) {
        n += nanos;
        --s;
    }
    // Clamped while still 128 bits wide; the narrowing casts below would drop the high bits.
    if (s > largest) return {largest, nanos - 1};
    if (s < smallest) return {smallest, 0};
    return {static_cast<std::int64_t>(s), static_cast<std::int64_t>(n)};
}

// The civil calendar serves points and steps within these limits; beyond
// them a calendar step has its average length (a year of 31,556,952 s).
constexpr std::int64_t civil_seconds_limit = std::int64_t{1} << 40; // about 34,000 years
constexpr std::int32_t civil_step_limit = 100'000;

zdr::timespec moved(const zdr::timespec& t, const time::duration& d) noexcept
{
    if (!time::has_calendar_part(d)) return from_nanoseconds(to_nanoseconds(t) + to_nanoseconds(d.exact));
    // The steps are widened before std::abs because the smallest value of a narrower integer has
    // no positive counterpart in its own type.
    const bool civil = t.tv_sec < civil_seconds_limit && t.tv_sec > -civil_seconds_limit && t.tv_nsec >= 0 &&
                       t.tv_nsec < nanos && std::abs(static_cast<std::int64_t>(d.years)) < civil_step_limit &&
                       std::abs(static_cast<std::int64_t>(d.months)) < 12 * civil_step_limit &&
                       std::abs(static_cast<std::int64_t>(d.days)) < 366 * civil_step_limit;
    if (civil) {
        zdr::timespec out{};
        time::add_interval(out, t, d);
        return out;
    }
    // The average month is a twelfth of the average year: 12 * 2,629,746 = 31,556,952. A step of
    // 200,000 years becomes 6,311,390,400,000 s, which overflows 64 bits once counted in
    // nanoseconds.
    const __int128 step = d.years != 0    ? static_cast<__int128>(d.years) * 31'556'952
                          : d.months != 0 ? static_cast<__int128>(d.months) * 2'629'746
                                          : static_cast<__int128>(d.days) * 86'400;
    return from_nanoseconds(to_nanoseconds(t) + step * nanos);
}

// The bound's point for the row at `t`: the null time point without a
// bound, a span counted from the smallest second.
zdr::timespec frame_begin(const window_bound& bound, const zdr::timespec& t)
{
    if (std::holds_alternative<std::monostate>(bound)) return zdr::null_timespec;
    if (const auto* offset = std::get_if<range_clause::timestamp_offset>(&bound)) return moved(t, offset->offset);
    if (const auto* point = std::get_if<zdr::timespec>(&bound)) return *point;
    // This start lies outside the civil limits, so a calendar span takes its average length here.
    if (const auto* span = std::get_if<time::duration>(&bound)) return moved(zdr::timespec{smallest, 0}, *span);
    throw std::bad_variant_access{};
}

// The same for the end: 5000-01-01 without a bound, a span counted from the
// window's begin.
zdr::timespec frame_end(const window_bound& bound, const zdr::timespec& t, const zdr::timespec& begin)
{
    if (std::holds_alternative<std::monostate>(bound)) return unbounded_range_end;
    if (const auto* offset = std::get_if<range_clause::timestamp_offset>(&bound)) return moved(t, offset->offset);
    if (const auto* point = std::get_if<zdr::timespec>(&bound)) return *point;
    if (const auto* span = std::get_if<time::duration>(&bound)) return moved(begin, *span);
    throw std::bad_variant_access{};
}

} // namespace

// A counting sort by group. For groups {1, 0, 1} the counts {0, 1, 2} sum to starts {0, 1, 3},
// giving ends {1, 3} and permutation {1, 0, 2}.
partition_layout partitions_of_groups(std::span<const std::uint32_t> group_of_row, std::size_t groups)
{
    std::vector<std::uint64_t> starts(groups + 1, 0);
    for (const std::uint32_t g : group_of_row) {
        if (g >= groups) throw_internal_error("window: a row's group is beyond the groups");
        // Counted one slot up, so that after the running sum starts[g] is where group g begins.
        ++starts[g + 1];
    }
    partition_layout out;
    for (std::size_t g = 0; g < groups; ++g) {
        starts[g + 1] += starts[g];
        // A group without rows adds no end.
        if (starts[g + 1] != starts[g]) out.ends.push_back(starts[g + 1]);
    }
    out.permutation.resize(group_of_row.size());
    // Each start now serves as its group's write cursor, so the ends must be taken before this
    // loop. Walking i upward keeps a partition's rows in column order.
    for (std::size_t i = 0; i < group_of_row.size(); ++i) out.permutation[starts[group_of_row[i]]++] = i;
    out.group_of_row.assign(group_of_row.begin(), group_of_row.end());
    return out;
}

std::pair<zdr::timespec, zdr::timespec> window_frame_bounds(const range_clause& bounds, const zdr::timespec& t)
{
    const zdr::timespec begin = frame_begin(bounds.begin, t);
    return {begin, frame_end(bounds.end, t, begin)};
}

} // namespace zdr::query::windows
