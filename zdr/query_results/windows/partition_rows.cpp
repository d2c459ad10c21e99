#include "zdr/query_results/windows/partition_rows.hpp"

#include <vector>

#include "zdr/query_results/grouping/group_by.hpp"

namespace zdr::query::windows {

partition_layout partition_rows(std::span<const timestamped_column* const> keys, std::size_t row_count)
{
    if (keys.empty() || row_count == 0) {
        partition_layout all;
        all.permutation.resize(row_count);
        for (std::size_t i = 0; i < row_count; ++i) all.permutation[i] = i;
        if (row_count != 0) all.ends.push_back(row_count);
        return all;
    }
    // The grouping needs row times only for its time bucket, which a
    // zero width leaves unused: every row at the null timestamp.
    const std::vector<zdr::timespec> times(row_count, zdr::null_timespec);
    const grouping::row_groups groups = grouping::group_rows(grouping::time_grouping{}, times, keys);
    return partitions_of_groups(groups.rows(), groups.size());
}

} // namespace zdr::query::windows
