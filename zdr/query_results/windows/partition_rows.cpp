#include "zdr/query_results/windows/partition_rows.hpp"

namespace zdr::query::windows {

row_partitions partition_rows(std::span<const timestamped_column* const> keys, std::span<const zdr::timespec> times)
{
    row_partitions out;
    const std::size_t row_count = times.size();
    if (keys.empty() || row_count == 0) {
        out.layout.permutation.resize(row_count);
        for (std::size_t i = 0; i < row_count; ++i) out.layout.permutation[i] = i;
        if (row_count != 0) out.layout.ends.push_back(row_count);
        return out;
    }
    // Keys alone (a zero width): the times give the row count, no bucket.
    out.groups = grouping::group_rows(grouping::time_grouping{}, times, keys);
    out.layout = partitions_of_groups(out.groups.rows(), out.groups.size());
    return out;
}

} // namespace zdr::query::windows
