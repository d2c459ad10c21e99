#include "zdr/time/ranges.hpp"

#include <algorithm>

namespace zdr::time {

namespace {

// Two sorted ranges join when the one that begins later (the current one
// when both begin together) begins no later than the other one ends.
bool joins(const time_range& current, const time_range& next) noexcept
{
    if (next.first > current.first) return next.first <= current.second;
    return current.first <= next.second;
}

} // namespace

void normalize_ranges(std::vector<time_range>& ranges) noexcept
{
    ranges.erase(std::remove_if(ranges.begin(), ranges.end(), [](const time_range& r) { return r.first == r.second; }),
                 ranges.end());
    if (ranges.size() < 2) return;

    std::sort(ranges.begin(), ranges.end());

    auto out = ranges.begin();
    time_range current = ranges.front();
    for (auto it = std::next(ranges.begin()); it != ranges.end(); ++it) {
        if (joins(current, *it)) {
            current.first = std::min(current.first, it->first);
            current.second = std::max(current.second, it->second);
        } else {
            *out++ = current;
            current = *it;
        }
    }
    *out++ = current;
    ranges.erase(out, ranges.end());
}

} // namespace zdr::time
