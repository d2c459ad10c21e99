/*
 * Merges one sorted run of entries into another.
 */
#include "zdr/query/find_entries.hpp"

#include <algorithm>

namespace zdr::query {

void merge_found_entries(std::vector<found_entry>& into, const std::vector<found_entry>& run)
{
    // An offset, not an iterator: the insert may reallocate and invalidate iterators.
    const auto middle = static_cast<std::ptrdiff_t>(into.size());
    into.insert(into.end(), run.begin(), run.end());
    std::inplace_merge(into.begin(), into.begin() + middle, into.end());
}

} // namespace zdr::query
