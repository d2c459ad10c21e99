/*
 * Binds the generic reply consumer templates to partial aggregation results by giving them a
 * reader and a merge for that type.
 */
#include "zdr/query/distributed/aggregate_consumer.hpp"

#include "zdr/aggregation/merge/merge_state.hpp"
#include "zdr/aggregation/state/partial_result_wire.hpp"

namespace zdr::query {

namespace {

// Passed as a type and holding only static functions, so no instance is made.
struct partial_result_traits {
    static error_code read(serialization::input_span& in, aggregation::partial_result& out)
    {
        return serialization::read_partial_result(in, out);
    }
    static aggregation::partial_result merge(aggregation::partial_result&& accumulated,
                                             aggregation::partial_result&& node, std::uint8_t kernel_code)
    {
        return aggregation::merge_partial_results(accumulated, node, {0, kernel_code});
    }
};

} // namespace

error_code read_partial_results(serialization::input_span& in, std::vector<aggregation::partial_result>& out)
{
    // The explicit template arguments matter: without them the call would pick this non-template
    // function again and recurse without end.
    return read_partial_results<aggregation::partial_result, partial_result_traits>(in, out);
}

error_code consume_aggregate_replies(aggregate_reply_state& state, carrier_reply_span replies)
{
    // Names the template explicitly for the same reason as the read above.
    return consume_aggregate_replies<aggregation::partial_result, partial_result_traits>(state, replies);
}

} // namespace zdr::query
