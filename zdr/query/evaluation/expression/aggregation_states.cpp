/*
 * Builds aggregation states out of single values, and a timestamp column out of the states of
 * another column. make_agg_timestamp_column stores each recorded time twice, as the row's value
 * and as a state under the same bucket, so that the result can be read as rows or through its
 * states.
 */
#include "zdr/query/evaluation/expression/aggregation_states.hpp"

#include <span>

#include "zdr/aggregation/state/qdigest.hpp"

namespace zdr::query {

std::shared_ptr<timestamped_column> make_agg_timestamp_column(const timestamped_column& aggregated)
{
    auto column = make_timestamped_column(result_type::timestamp);
    auto& store = std::get<timestamp_values>(column->values);
    store.reserve(aggregated.states.size());
    for (const auto& [bucket, state] : aggregated.states) {
        const zdr::timespec recorded = aggregation::partial_result_timestamp(state);
        store.push_back(bucket, recorded);
        // Adds an entry even if the bucket is already present, so the states stay in step with the
        // rows pushed above.
        column->states.insert_multi(bucket, aggregation::make_partial<aggregation::alt::timestamp_point>(
                                                aggregation::data_point<zdr::timespec>{bucket, recorded, 0}));
    }
    return column;
}

} // namespace zdr::query

namespace zdr::aggregation {

partial_result make_array_state_int64(std::int64_t value)
{
    return make_partial<alt::array_int64>(make_array_state<std::int64_t>({}, value));
}

partial_result make_array_state_double(double value)
{
    return make_partial<alt::array_double>(make_array_state<double>({}, value));
}

partial_result make_qdigest_state_double(double value)
{
    // The span of length one views the parameter directly, so a single value needs no container.
    return make_partial<alt::qdigest_double>(make_qdigest(std::span<const double>(&value, 1), 0.01));
}

} // namespace zdr::aggregation
