#include "zdr/query_results/windows/partition_rows.hpp"

#include "zdr/query_results/grouping/group_by.hpp"

namespace zdr::query::windows {

row_partitions partition_rows(std::span<const timestamped_column* const> keys, std::size_t row_count)
{
    row_partitions out;
    out.rows.resize(row_count);
    for (std::size_t i = 0; i < row_count; ++i) out.rows[i] = i;
    if (row_count == 0) return out;
    if (keys.empty()) {
        out.ends.push_back(row_count);
        return out;
    }
    // The grouping needs row times only for its time bucket, which a
    // zero width leaves unused: every row at the null timestamp.
    const std::vector<zdr::timespec> times(row_count, zdr::null_timespec);
    const grouping::row_groups groups = grouping::group_rows(grouping::time_grouping{}, times, keys);
    const std::span<const grouping::group_index> of_row = groups.rows();

    // Counting sort by group: the rows of each group keep their order.
    std::vector<std::uint64_t> start(groups.size() + 1, 0);
    for (const grouping::group_index g : of_row) ++start[g + 1];
    for (std::size_t g = 1; g < start.size(); ++g) start[g] += start[g - 1];
    out.ends.assign(start.begin() + 1, start.end());
    for (std::size_t i = 0; i < row_count; ++i) out.rows[start[of_row[i]]++] = i;
    return out;
}

} // namespace zdr::query::windows
