// The loop over node replies lives in zdr/client/routing/reply_loop.hpp;
// these names keep the reads that still spell it in zdr::query compiling
// (the aggregated select, the partial aggregates and the aggregate
// consumer, through read_consumers.hpp) until they include it from there.
#pragma once

#include "zdr/client/routing/reply_loop.hpp"

namespace zdr::query {

namespace reply_loop_detail = client::reply_loop_detail;
using client::batch_result;
using client::client_id_target;
using client::consume_node_replies;
using client::consumer_policy;
using client::pass_over_missing_entries;
using client::read_bounded_count;
using client::reply_error;
using client::reply_policy;
using client::reply_span;
using client::unknown_client_id;

} // namespace zdr::query
