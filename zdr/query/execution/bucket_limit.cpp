#include "zdr/query/execution/bucket_limit.hpp"

#include <algorithm>
#include <deque>

#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query_results/column/bucket_start.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

namespace bucket_limit_detail {

// One bucket: its start and the start of the next one on the grid.
using bucket = std::pair<zdr::timespec, zdr::timespec>;

// The buckets of [begin, end) in time order, as the empty buckets are made:
// the first holds `begin`, each next one starts where the one before ends.
// False when a bucket reaches the end of time, or past `most` buckets.
bool walk_buckets(const time::time_range& range, const time::duration& d, std::int64_t origin, std::size_t most,
                  std::vector<bucket>& out)
{
    for (zdr::timespec start = bucket_start(range.first, d, origin); start < range.second;) {
        const zdr::timespec next = next_bucket_start(start, d, origin);
        if (!(start < next) || out.size() >= most) return false;
        out.emplace_back(start, next);
        start = next;
    }
    return true;
}

// More than this many buckets: the statement is refused before the read
// anyway (max_filled_buckets); the walk stops there.
constexpr std::size_t most_buckets = static_cast<std::size_t>(max_filled_buckets) + 1;

std::optional<time::time_range> window_of(const std::vector<time::time_range>& ranges, const time::duration& d,
                                          std::int64_t origin, bool descending, std::uint64_t n)
{
    if (n == 0 || ranges.empty() || time::is_zero(d)) return std::nullopt;
    // Two ranges may share a bucket: it is one row.
    std::deque<bucket> kept;
    std::vector<bucket> walked;
    if (!descending) {
        for (const time::time_range& range : ranges) {
            walked.clear();
            if (!walk_buckets(range, d, origin, most_buckets, walked)) return std::nullopt;
            for (const bucket& b : walked) {
                if (!kept.empty() && !(kept.back().first < b.first)) continue;
                kept.push_back(b);
                if (kept.size() > n) return time::time_range{kept.front().first, kept[n - 1].second};
            }
        }
        return std::nullopt;
    }
    for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
        walked.clear();
        if (!walk_buckets(*range, d, origin, most_buckets, walked)) return std::nullopt;
        for (auto b = walked.rbegin(); b != walked.rend(); ++b) {
            if (!kept.empty() && !(b->first < kept.front().first)) continue;
            kept.push_front(*b);
            if (kept.size() > n) return time::time_range{kept[1].first, kept.back().second};
        }
    }
    return std::nullopt;
}

} // namespace bucket_limit_detail

std::optional<time::time_range> limit_ranges_to_buckets(std::vector<time::time_range>& ranges, const time::duration& d,
                                                        std::int64_t origin, bool descending, std::uint64_t n)
{
    std::optional<time::time_range> window;
    try {
        window = bucket_limit_detail::window_of(ranges, d, origin, descending, n);
    } catch (const api_exception&) {
        // A duration the grid refuses: the bucket stage says why.
        return std::nullopt;
    }
    if (window) clamp_ranges_to_window(ranges, *window);
    return window;
}

void clamp_ranges_to_window(std::vector<time::time_range>& ranges, const time::time_range& window)
{
    if (ranges.empty()) {
        ranges.push_back(window);
        return;
    }
    std::vector<time::time_range> out;
    out.reserve(ranges.size());
    for (const time::time_range& r : ranges) {
        const zdr::timespec b = std::max(r.first, window.first);
        const zdr::timespec e = std::min(r.second, window.second);
        if (b < e) out.emplace_back(b, e);
    }
    if (out.empty()) out.emplace_back(window.first, window.first);
    ranges = std::move(out);
}

} // namespace zdr::query
