/*
 * Turns table reads into batches in one pass: plan_select_batches hands each read to a planner,
 * which measures its shards and then packs the read with its neighbours, gives it a batch alone,
 * or cuts its ranges over several batches. A running load carries over from read to read, so the
 * result depends on their order. Shard arithmetic is done in milliseconds and nanoseconds held in
 * 128 bits, and time_of turns a result back into a time point. Ranges are half-open, so
 * neighbouring pieces share an end without overlapping.
 */
#include "zdr/query/distributed/select_batches.hpp"

#include <algorithm>
#include <limits>

#include "zdr/query/distributed/table_rules.hpp"

namespace zdr::query {

namespace select_batches_detail {

using time::time_range;

// Milliseconds of a time point, a partial millisecond dropped.
[[nodiscard]] __int128 milliseconds(const zdr::timespec& t) noexcept
{
    // Widened before multiplying, because tv_sec * 1000 overflows int64 for times near its ends.
    return static_cast<__int128>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// The time point of a millisecond count (floor division, so that times
// before 1970 keep their nanoseconds in range); saturates at the int64 ends.
[[nodiscard]] zdr::timespec time_of(__int128 ms) noexcept
{
    __int128 seconds = ms / 1000;
    __int128 rest = ms % 1000;
    // Division truncates toward zero, so a negative remainder borrows one second: -1 ms gives
    // second 0 and rest -1, which becomes {-1, 999'000'000}.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    constexpr __int128 top = std::numeric_limits<std::int64_t>::max();
    constexpr __int128 bottom = std::numeric_limits<std::int64_t>::min();
    if (seconds > top) return {std::numeric_limits<std::int64_t>::max(), 999'999'999};
    if (seconds < bottom) return {std::numeric_limits<std::int64_t>::min(), 0};
    return {static_cast<std::int64_t>(seconds), static_cast<std::int64_t>(rest) * 1'000'000};
}

// [first, last) of the shard starts whose span [s, s + size) overlaps `r`.
[[nodiscard]] std::pair<std::size_t, std::size_t>
shard_range(std::int64_t size, const std::vector<std::int64_t>& starts, const time_range& r)
{
    // The strict upper_bound on begin - size keeps shards that end after the range begins, and
    // needs ascending starts. With size 1000, starts 0, 1000, 2000, 3000 and the range [1.5 s, 3
    // s), lower is 500 and the result is {1, 3}: the shard at 3000 begins where the range ends and
    // stays out.
    const __int128 lower = milliseconds(r.first) - size;
    const auto first = std::upper_bound(starts.begin(), starts.end(), lower,
                                        [](__int128 v, std::int64_t s) { return v < static_cast<__int128>(s); });
    auto last = first;
    while (last != starts.end() && time_of(*last) < r.second) ++last;
    return {static_cast<std::size_t>(first - starts.begin()), static_cast<std::size_t>(last - starts.begin())};
}

// Summed per range, so a shard that two ranges touch counts twice.
[[nodiscard]] std::uint64_t count_overlapping(std::int64_t size, const std::vector<std::int64_t>& starts,
                                              const std::vector<time_range>& ranges)
{
    std::uint64_t n = 0;
    for (const time_range& r : ranges) {
        const auto [first, last] = shard_range(size, starts, r);
        n += last - first;
    }
    return n;
}

// load_ is the shard estimate packed into the last batch, or high_ once that batch is closed to
// further reads. At the default width of 256, low_ is 128 and high_ is 512.
class planner {
public:
    planner(std::uint64_t width)
        : width_{std::max<std::uint64_t>(1, width)},
          low_{std::max<std::uint64_t>(1, width_ / 2)},
          high_{std::max<std::uint64_t>(2, 2 * width_)}
    {}

    void place(std::size_t index, const planned_table& t)
    {
        if (t.ranges.empty()) return;
        if (t.by_range_length) {
            // A count equal to the width already goes to the chunks below. Each range is cut
            // separately there, so 300 ranges of one shard each become 300 batches at width 256.
            if (unsharded(t.shard_size) || count_range_shards(t.shard_size, t.ranges) < width_) {
                own_batch(index, t.ranges);
                return;
            }
            for (const time_range& chunk : chunk_ranges(t.shard_size, t.ranges, width_)) own_batch(index, {chunk});
            return;
        }
        // Must come before the estimate, which is 1 for an unsharded table and would get the read
        // packed at the default width.
        if (unsharded(t.shard_size)) {
            own_batch(index, t.ranges);
            return;
        }
        const bool starts_known = t.shard_starts != nullptr && !t.shard_starts->empty();
        // Tested on the raw count, because estimate_shards returns at least 1 and would let the
        // read through. An empty list of starts counts as not known, so such a read is still sent.
        if (starts_known && count_overlapping(t.shard_size, *t.shard_starts, t.ranges) == 0) return;
        // Without known starts the estimate is 100: packed at width 256 (low_ 128), alone at width
        // 100 (low_ 50, high_ 200), and split by time only at widths up to 50.
        const std::uint64_t e = estimate_shards(t.shard_size, t.shard_starts, t.ranges);
        if (e < low_)
            packed(index, t.ranges, e);
        else if (e < high_)
            own_batch(index, t.ranges);
        else if (starts_known)
            split_by_shards(index, t);
        else
            split_by_time(index, t, e);
    }

    std::vector<select_batch> take() { return std::move(batches_); }

private:
    select_batch& current_batch()
    {
        // With low_ at 128, two reads of 100 share a batch, since the load is 100 when the second
        // arrives; it is then 200, and a third read opens a new batch.
        if (load_ < low_ && !batches_.empty()) return batches_.back();
        load_ = 0;
        return batches_.emplace_back();
    }

    void packed(std::size_t index, std::vector<time_range> ranges, std::uint64_t estimate)
    {
        current_batch().push_back({index, std::move(ranges)});
        load_ += estimate;
    }

    void own_batch(std::size_t index, std::vector<time_range> ranges)
    {
        batches_.emplace_back().push_back({index, std::move(ranges)});
        // Closes the batch: the next packed read finds a load not below low_ and starts another.
        load_ = high_;
    }

    void split_by_shards(std::size_t index, const planned_table& t)
    {
        const std::vector<std::int64_t>& starts = *t.shard_starts;
        for (const time_range& r : t.ranges) {
            auto [first, last] = shard_range(t.shard_size, starts, r);
            while (first < last) {
                // 600 overlapping shards at width 256 go out as 256, 256 and 88. A time gap
                // between two chunks is not requested, while a gap inside a chunk is.
                const std::size_t count = std::min<std::size_t>(last - first, width_);
                const zdr::timespec begin = std::max(r.first, time_of(starts[first]));
                const zdr::timespec end =
                    std::min(r.second, time_of(static_cast<__int128>(starts[first + count - 1]) + t.shard_size));
                if (begin < end) own_batch(index, {{begin, end}});
                first += count;
            }
        }
    }

    void split_by_time(std::size_t index, const planned_table& t, std::uint64_t estimate)
    {
        const auto& [bound_first, bound_end] = t.bounds;
        const bool end_known = bound_end.tv_sec != 0 || bound_end.tv_nsec != 0;
        for (const time_range& r : t.ranges) {
            // Shards of the part of the range the table holds.
            std::uint64_t c = 1;
            const zdr::timespec lo = std::max(r.first, bound_first);
            const zdr::timespec hi = std::min(r.second, bound_end);
            if (bound_first != bound_end && lo < hi) {
                // Whole seconds, with a borrow for the nanoseconds: from 1.9 s to 3.1 s is 3 - 1 -
                // 1 = 1.
                const __int128 seconds = static_cast<__int128>(hi.tv_sec) - lo.tv_sec - (hi.tv_nsec < lo.tv_nsec);
                const __int128 shards = seconds * 1000 / t.shard_size;
                c = static_cast<std::uint64_t>(
                    std::clamp<__int128>(shards, 1, std::numeric_limits<std::uint64_t>::max()));
            }
            const std::uint64_t n = std::min(c, estimate);
            if (n < low_) {
                packed(index, {r}, n);
                continue;
            }
            const zdr::timespec end = end_known ? std::min(r.second, bound_end) : r.second;
            zdr::timespec start = lo;
            // With width 4, 1000 ms shards and 40 s of the table in the range, n is 40 and gives
            // 10 pieces of 4000 ms. For 1000 s the estimate of 100 caps n, leaving 25 pieces of 40
            // s.
            const std::uint64_t pieces = std::max<std::uint64_t>(1, n / width_);
            const __int128 span = std::max<__int128>(0, milliseconds(end) - milliseconds(start));
            // At least one shard long, so that each pass moves start forward and the loop ends.
            const __int128 piece = std::max<__int128>(t.shard_size, span / pieces);
            while (start < end) {
                const __int128 start_ns = static_cast<__int128>(start.tv_sec) * 1'000'000'000 + start.tv_nsec;
                const __int128 piece_end_ns = start_ns + piece * 1'000'000;
                zdr::timespec piece_end = r.second;
                const __int128 range_end_ns = static_cast<__int128>(r.second.tv_sec) * 1'000'000'000 + r.second.tv_nsec;
                if (piece_end_ns < range_end_ns) {
                    // Up to a whole millisecond, then to a shard boundary
                    // counted from the epoch.
                    __int128 m = piece_end_ns / 1'000'000;
                    if (m * 1'000'000 < piece_end_ns) ++m;
                    // Rounds up on both sides of the epoch: with 1000 ms shards, 2501 has rest 501
                    // and becomes 3000; -1500 has rest -500, corrected to 500, and becomes -1000.
                    __int128 rest = m % t.shard_size;
                    if (rest < 0) rest += t.shard_size;
                    if (rest != 0) m += t.shard_size - rest;
                    piece_end = std::min(r.second, time_of(m));
                }
                own_batch(index, {{start, piece_end}});
                start = piece_end;
            }
        }
    }

    const std::uint64_t width_;
    const std::uint64_t low_;
    const std::uint64_t high_;
    std::uint64_t load_ = 0;
    std::vector<select_batch> batches_;
};

} // namespace select_batches_detail

std::uint64_t estimate_shards(std::int64_t shard_size, const std::vector<std::int64_t>* shard_starts,
                              const std::vector<time::time_range>& ranges)
{
    using namespace select_batches_detail;
    if (unsharded(shard_size)) return 1;
    if (shard_starts == nullptr || shard_starts->empty()) return 100;
    return std::max<std::uint64_t>(1, count_overlapping(shard_size, *shard_starts, ranges));
}

std::uint64_t count_range_shards(std::int64_t shard_size, const std::vector<time::time_range>& ranges)
{
    using namespace select_batches_detail;
    if (unsharded(shard_size)) return 1;
    unsigned __int128 n = 0;
    for (const time::time_range& r : ranges) {
        // Only whole seconds count, so a range of 0.9 s over 100 ms shards gives 0 here and is
        // raised to 1 below.
        const __int128 seconds =
            static_cast<__int128>(r.second.tv_sec) - r.first.tv_sec - (r.second.tv_nsec < r.first.tv_nsec);
        const __int128 d = seconds * 1000 / shard_size;
        n += static_cast<unsigned __int128>(std::max<__int128>(d, 1));
    }
    // The sum is kept in 128 bits and capped here, so a huge total cannot wrap to a small count
    // and pass for a short read.
    return static_cast<std::uint64_t>(std::min<unsigned __int128>(n, std::numeric_limits<std::uint64_t>::max()));
}

std::vector<time::time_range> chunk_ranges(std::int64_t shard_size, const std::vector<time::time_range>& ranges,
                                           std::uint64_t width)
{
    using namespace select_batches_detail;
    std::vector<time::time_range> out;
    if (unsharded(shard_size)) return ranges;
    // A width of 0 is taken as 1; a zero step would leave a chunk that starts on a shard boundary
    // empty and the loop without progress.
    const __int128 step_ns = static_cast<__int128>(shard_size) * std::max<std::uint64_t>(width, 1) * 1'000'000;
    const auto ns = [](const zdr::timespec& t) { return static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    for (const time::time_range& r : ranges) {
        const __int128 end = ns(r.second);
        zdr::timespec start = r.first;
        while (start < r.second) {
            const __int128 target = ns(start) + step_ns;
            zdr::timespec chunk_end = r.second;
            // With 1000 ms shards, width 2 and the range [0.5 s, 5 s), the first target of 2.5 s
            // rounds up to 3 s, so that chunk touches three shards. The next target is 5 s, not
            // before the end, and the last chunk is [3 s, 5 s).
            if (target < end) {
                // Up to a whole millisecond, then to a shard boundary counted
                // from the epoch.
                __int128 m = target / 1'000'000;
                if (m * 1'000'000 < target) ++m;
                __int128 rest = m % shard_size;
                if (rest < 0) rest += shard_size;
                if (rest != 0) m += shard_size - rest;
                chunk_end = std::min(r.second, time_of(m));
            }
            out.push_back({start, chunk_end});
            start = chunk_end;
        }
    }
    return out;
}

std::vector<select_batch> plan_select_batches(std::span<const planned_table> tables, std::uint64_t width)
{
    select_batches_detail::planner p{width};
    // The position i becomes planned_read::table, which ties each carrier request back to its
    // read.
    for (std::size_t i = 0; i < tables.size(); ++i) p.place(i, tables[i]);
    return p.take();
}

} // namespace zdr::query
