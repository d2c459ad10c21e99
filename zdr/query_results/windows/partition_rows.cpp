#include "zdr/query_results/windows/partition_rows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>
#include <variant>

#include "zdr/network/call_deadline.hpp"
#include "zdr/query_results/kernels/value_rules.hpp"

namespace zdr::query::windows {

namespace {

constexpr std::uint32_t unnumbered = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t rows_per_check = 16384;

// Whether the key's value at `row` equals no value (a null int64, a NaN, the
// null timestamp). Byte buffers have no such value: empty equals empty.
bool null_key_at(const timestamped_column& key, std::size_t row)
{
    return std::visit(
        [row](const auto& store) {
            using Store = std::remove_cvref_t<decltype(store)>;
            if constexpr (std::is_same_v<Store, int64_values>)
                return store.values[row] == std::numeric_limits<std::int64_t>::min();
            else if constexpr (std::is_same_v<Store, double_values>)
                return std::isnan(store.values[row]);
            else if constexpr (std::is_same_v<Store, timestamp_values>)
                return zdr::is_null(store.values[row]);
            else
                return false;
        },
        key.values);
}

// Per group, whether its key is null in some column: the rows of one group
// share their exact values, so its first row tells.
std::vector<bool> null_groups(const grouping::row_groups& groups, std::span<const timestamped_column* const> keys)
{
    std::vector<bool> out(groups.size(), false);
    const auto firsts = groups.first_rows();
    for (std::size_t g = 0; g < firsts.size(); ++g)
        out[g] = std::any_of(keys.begin(), keys.end(),
                             [&](const timestamped_column* key) { return null_key_at(*key, firsts[g]); });
    return out;
}

// The run of each group's double key among the groups' distinct values in
// ascending order, a run going on while each value is equal (by "=") to the
// run's first; false when no run holds two distinct values (the exact
// grouping is then the partitioning of this key). Groups with a NaN key
// take run numbers of their own.
bool double_runs(const grouping::row_groups& groups, const double_values& key, std::vector<std::int64_t>& run_of)
{
    const auto firsts = groups.first_rows();
    const std::size_t count = firsts.size();
    std::vector<std::uint32_t> order;
    order.reserve(count);
    run_of.assign(count, 0);
    std::int64_t next = 0;
    for (std::size_t g = 0; g < count; ++g) {
        if (std::isnan(key.values[firsts[g]]))
            run_of[g] = next++;
        else
            order.push_back(static_cast<std::uint32_t>(g));
    }
    const auto value = [&](std::uint32_t g) { return key.values[firsts[g]]; };
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return value(a) < value(b); });
    bool joined = false;
    double first = 0;
    for (std::size_t p = 0; p < order.size(); ++p) {
        const double v = value(order[p]);
        if (p == 0 || !double_almost_equal(first, v)) {
            first = v;
            ++next;
        } else if (v != value(order[p - 1])) {
            joined = true;
        }
        run_of[order[p]] = next - 1;
    }
    return joined;
}

// The partition each group joins when doubles of two groups are near-equal:
// the groups regrouped by their keys, each double key replaced by its run.
// Empty when no double key joins groups.
std::vector<std::uint32_t> joined_groups(const grouping::row_groups& groups,
                                         std::span<const timestamped_column* const> keys)
{
    std::vector<std::shared_ptr<timestamped_column>> level(keys.size());
    const std::vector<zdr::timespec> times(groups.size(), zdr::null_timespec);
    bool joined = false;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const auto* doubles = std::get_if<double_values>(&keys[k]->values);
        std::vector<std::int64_t> runs;
        if (doubles == nullptr || !double_runs(groups, *doubles, runs)) continue;
        joined = true;
        auto column = make_timestamped_column(result_type::int64);
        auto& store = std::get<int64_values>(column->values);
        store.timestamps.assign(times.begin(), times.end());
        store.values.assign(runs.begin(), runs.end());
        level[k] = std::move(column);
    }
    if (!joined) return {};
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (!level[k]) level[k] = grouping::key_column(groups, *keys[k], times);
    std::vector<const timestamped_column*> raw;
    raw.reserve(level.size());
    for (const auto& column : level) raw.push_back(column.get());
    const grouping::row_groups regrouped = grouping::group_rows(grouping::time_grouping{}, times, raw);
    return {regrouped.rows().begin(), regrouped.rows().end()};
}

} // namespace

partition_numbers number_partitions(std::span<const timestamped_column* const> keys,
                                    std::span<const zdr::timespec> times)
{
    partition_numbers out;
    const std::size_t row_count = times.size();
    if (keys.empty()) {
        // One partition of every row (numbered 0), none for no rows.
        out.renumbered_.assign(row_count, 0);
        out.count_ = row_count == 0 ? 0 : 1;
        return out;
    }
    // Keys alone (a zero width): the times give the row count, no bucket.
    out.groups_ = grouping::group_rows(grouping::time_grouping{}, times, keys);
    out.count_ = out.groups_.size();
    const std::vector<bool> null_group = null_groups(out.groups_, keys);
    const bool any_null = std::find(null_group.begin(), null_group.end(), true) != null_group.end();
    const std::vector<std::uint32_t> joined = joined_groups(out.groups_, keys);
    if (!any_null && joined.empty()) return out;

    // Renumbered by first row: a null row takes a new number, any other row
    // the number of its group (or of the groups it joined). There are no
    // more numbers than rows.
    const std::span<const std::uint32_t> group = out.groups_.rows();
    std::vector<std::uint32_t> number_of(out.groups_.size(), unnumbered);
    out.renumbered_.resize(row_count);
    std::uint32_t next = 0;
    network::in_checked_blocks(row_count, rows_per_check, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const std::uint32_t g = group[i];
            if (null_group[g]) {
                out.renumbered_[i] = next++;
                continue;
            }
            std::uint32_t& number = number_of[joined.empty() ? g : joined[g]];
            if (number == unnumbered) number = next++;
            out.renumbered_[i] = number;
        }
    });
    out.count_ = next;
    return out;
}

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
    const partition_numbers numbers = number_partitions(keys, times);
    out.layout = partitions_of_groups(numbers.rows(), numbers.count());
    return out;
}

} // namespace zdr::query::windows
