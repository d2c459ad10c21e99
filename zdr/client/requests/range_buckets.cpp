/*
 * Measures time ranges in buckets of a given width and cuts them into chunks for separate
 * requests. The counting functions share one whole-second length, so counts are estimates, while
 * the cutting loop works on the exact timestamps. A count can therefore size the output of the cut
 * but does not bound it. Sums and products that overflow saturate at INT64_MAX instead of
 * wrapping.
 */
#include "zdr/client/requests/range_buckets.hpp"

#include <algorithm>
#include <limits>

#include "zdr/time/arithmetic.hpp"

namespace zdr::time {

bool time_range_is_empty(const time_range& r) noexcept { return r.first == r.second; }

} // namespace zdr::time

namespace zdr::client {

namespace {

constexpr std::int64_t no_width = std::numeric_limits<std::int64_t>::max();

// Whole seconds of end - begin as milliseconds, 0 when end is not after begin.
std::int64_t range_milliseconds(const time::time_range& r) noexcept
{
    if (!(r.first < r.second)) return 0;
    zdr::timespec length = r.second;
    // The subtraction comes before the nanoseconds are dropped: 10.9 s to 12.1 s is 1.2 s and
    // gives 1000 ms, not 2000.
    time::sub_duration(length, r.first);
    std::int64_t ms = 0;
    if (__builtin_mul_overflow(length.tv_sec, std::int64_t{1000}, &ms)) return std::numeric_limits<std::int64_t>::max();
    return ms;
}

} // namespace

bucket_count range_bucket_count(const time::time_range& r, std::int64_t width_ms) noexcept
{
    const std::int64_t ms = range_milliseconds(r);
    if (width_ms <= 0) return {1, 0};
    // With a width of 2000 ms, a 5 s range gives {2, 1000} and a 1 s range gives {1, 1000}: the
    // minimum of one leaves the remainder as it is.
    return {std::max<std::int64_t>(ms / width_ms, 1), ms % width_ms};
}

std::int64_t count_range_buckets(const std::vector<time::time_range>& ranges, std::int64_t width_ms) noexcept
{
    if (width_ms <= 0 || width_ms == no_width) return 1;
    std::int64_t total = 0;
    for (const time::time_range& r : ranges)
        if (__builtin_add_overflow(total, range_bucket_count(r, width_ms).count, &total))
            return std::numeric_limits<std::int64_t>::max();
    return total;
}

bucket_count intersect_range_bucket_count(time::time_range& r, const time::time_range& other,
                                          std::int64_t width_ms) noexcept
{
    if (time::time_range_is_empty(r)) return {1, 0};
    const zdr::timespec begin = std::max(r.first, other.first);
    const zdr::timespec end = std::min(r.second, other.second);
    // Ranges that merely touch have begin equal to end and count as not overlapping, so r stays as
    // it was.
    if (!(begin < std::min(r.second, other.second)) || !(begin < end)) return {1, 0};
    r = {begin, end};
    return range_bucket_count(r, width_ms);
}

// `out` must not be the same vector as `ranges`, since it is cleared before the ranges are read.
void split_ranges_by_buckets(std::vector<time::time_range>& out, const std::vector<time::time_range>& ranges,
                             std::int64_t width_ms, std::int64_t bucket_count, std::int64_t factor)
{
    if (width_ms <= 0 || width_ms == no_width || ranges.empty() || factor <= 0) {
        out = ranges;
        return;
    }
    out.clear();
    // Only a capacity hint: a negative count is taken as 0, and a count that is too low costs
    // reallocations, not chunks.
    out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(bucket_count, 0) / factor + 1));
    std::int64_t step_ms = 0;
    if (__builtin_mul_overflow(width_ms, factor, &step_ms)) step_ms = std::numeric_limits<std::int64_t>::max();
    for (const auto& [begin, end] : ranges) {
        zdr::timespec cur = begin;
        while (cur < end) {
            zdr::timespec next = cur;
            time::add_milliseconds(next, step_ms);
            zdr::timespec chunk_end = end;
            if (next < end) {
                // Up to a whole millisecond, then to the width's grid.
                __int128 ms = static_cast<__int128>(next.tv_sec) * 1000 + next.tv_nsec / 1'000'000;
                if (next.tv_nsec % 1'000'000 != 0) ++ms;
                const __int128 rem = ms % width_ms;
                // Both signs round up: with width 1000, 2500 becomes 3000 and, before the epoch,
                // -1500 becomes -1000. So width 1000 and factor 2 cut 0.5 s to 5 s into 0.5 to 3
                // and 3 to 5.
                if (rem != 0) ms += (rem > 0 ? width_ms - rem : -rem);
                const zdr::timespec grid{static_cast<std::int64_t>(ms / 1000),
                                         static_cast<std::int64_t>(ms % 1000) * 1'000'000};
                chunk_end = std::min(grid, end);
            }
            // Never a chunk that does not move forward.
            if (!(cur < chunk_end)) chunk_end = end;
            out.emplace_back(cur, chunk_end);
            // The next chunk starts exactly where this one ended, so chunks of a range neither
            // overlap nor leave gaps.
            cur = chunk_end;
        }
    }
}

} // namespace zdr::client
