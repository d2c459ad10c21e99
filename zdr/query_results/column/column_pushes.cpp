// Rows made from partial aggregation states.
#include <algorithm>

#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/query_results/column/finalize_cell.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query {

namespace {

// Histogram, qdigest and tdigest states have no finished value: their rows
// are null and only the map entry carries the state.
bool kind_without_value(std::uint8_t kind) noexcept
{
    using at = zdr::aggregation_type;
    const auto k = static_cast<at>(kind);
    return k == at::histogram || k == at::qdigest || k == at::tdigest;
}

std::uint64_t value_count(const aggregation::partial_result& state) noexcept
{
    return static_cast<std::uint64_t>(aggregation::partial_result_value_count(state));
}

} // namespace

std::uint64_t timestamped_column::push_value(aggregation::partial_result& state, const zdr::timespec& t,
                                             std::int32_t mode)
{
    // The invalid state (rows the kind cannot fold, or sources that could
    // not be aggregated together) has no value to finish: finishing it
    // fails, rather than passing it off as a null row.
    if (kind_without_value(aggregation)) {
        append_value(t, value_cell::null(), mode);
    } else {
        // The cell borrows from `finished`, which lives until the append has
        // copied what it needs.
        aggregation::result_value finished;
        const value_cell cell = zdr::query::finalize_partial_result(state, aggregation, finished);
        append_value(t, cell, mode);
    }
    return value_count(state);
}

std::uint64_t timestamped_column::push_value_indexed(aggregation::partial_result& state, const zdr::timespec& t,
                                                     std::uint64_t capacity, std::int32_t mode)
{
    reserve(capacity);
    const std::uint64_t count = push_value(state, t, mode);
    states.insert_multi(t, state);
    return count;
}

void timestamped_column::push_value_default_timestamp(aggregation::partial_result& state, std::uint64_t capacity,
                                                      std::int32_t mode)
{
    const zdr::timespec t =
        aggregation == no_aggregation ? aggregation::partial_result_timestamp(state) : zdr::null_timespec;
    push_value_indexed(state, t, capacity, mode);
}

void timestamped_column::push_value_with_bucket(aggregation::partial_result& state, const zdr::timespec& t,
                                                const time::duration& interval, std::size_t grouping_keys,
                                                std::uint64_t capacity, std::int32_t mode)
{
    zdr::timespec row_time = zdr::null_timespec;
    if (!time::is_zero(interval))
        row_time = t;
    else if (aggregation == no_aggregation && grouping_keys == 0)
        row_time = aggregation::partial_result_timestamp(state);
    push_value_indexed(state, row_time, capacity, mode);
}

std::uint64_t timestamped_column::push_values(std::span<std::pair<zdr::timespec, aggregation::partial_result>> entries,
                                              std::uint64_t capacity, std::int32_t mode)
{
    reserve(std::max<std::uint64_t>(capacity, entries.size()));
    std::uint64_t sum = 0;
    for (auto& [t, state] : entries) sum += push_value(state, t, mode);
    for (const auto& [t, state] : entries) states.insert_multi(t, state);
    return sum;
}

} // namespace zdr::query
