/*
 * Looks up one column, encodes all the asked ranges into a request run on every node of the ring
 * snapshot, and moves the merged results into the caller's request. Replies are merged in a shared
 * state, which also keeps the first node error so that a refusal text can be written after the
 * run. Codes, encoded items and results all follow the order of `request.items`.
 */
#include "zdr/query/distributed/column_aggregates.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zdr/client/bodies/table_reads.hpp"
#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/table_info.hpp"
#include "zdr/client/routing/every_node.hpp"
#include "zdr/query/common/aggregation_supported.hpp"
#include "zdr/query/distributed/aggregate_consumer.hpp"
#include "zdr/query/distributed/node_refusal.hpp"
#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/query/distributed/table_rules.hpp"

namespace zdr::query {

namespace {

// The merged results, and the first error a node answered with: kept for
// the message, as the batch's outcome keeps only the code.
struct column_aggregate_state : aggregate_reply_state {
    // Held while `node_failure` is tested and set, so two groups of replies consumed at once
    // cannot both store an error. The final read in fetch_column_aggregates happens after the run
    // has returned and takes no lock.
    std::mutex failure_lock;
    std::optional<client::reply_error> node_failure;
};

client::reply_error consume_column_aggregate_replies(column_aggregate_state& state, client::reply_span replies)
{
    for (const chord::chord_carrier_reply& reply : replies) {
        // Replies without an error are passed over before the lock is taken, so the usual case
        // costs no locking.
        if (!reply.result.error.failed()) continue;
        const std::lock_guard guard{state.failure_lock};
        // An error stored by an earlier group wins. Within one group only the first failed reply
        // is considered: for ok, failed, failed, the second reply's error is the candidate and the
        // loop ends.
        if (!state.node_failure) state.node_failure = reply.result.error;
        break;
    }
    // The loop above only notes an error. All the replies, failed ones included, still go through
    // the common consumer, whose result decides the outcome.
    return consume_aggregate_replies(state, replies);
}

using column_aggregate_policy = client::consumer_policy<&consume_column_aggregate_replies>;

// Each aggregation asked once, in the order asked (many ranges share one).
std::string asked_aggregations(const column_aggregates& request)
{
    std::vector<zdr::aggregation_type> kinds;
    std::string asked;
    for (const aggregation_item& item : request.items) {
        // A linear search keeps the order of first appearance. Items of kinds A, A, B over column
        // x give "A(x), B(x)", with each kind's text taken from aggregation_kind_text.
        if (std::find(kinds.begin(), kinds.end(), item.kind) != kinds.end()) continue;
        kinds.push_back(item.kind);
        asked += fmt::format("{}{}({})", asked.empty() ? "" : ", ", aggregation_kind_text(item.kind), request.column);
    }
    return asked;
}

} // namespace

zdr_error_t fetch_column_aggregates(client::handle& h, column_aggregates& request,
                                    const chord::ring_vector* statement_ring)
{
    // Accepts 0 to 5 and is tested first, so a bad value returns before the handle is used.
    if (request.expected_type < 0 || request.expected_type > 5) return zdr_e_internal_local;
    if (!client::handle::is_valid(&h)) return zdr_e_invalid_handle;
    if (const zdr_error_t e = h.ensure_connected(); e != zdr_e_ok) return e;
    const client::wire_name name{request.table.name};
    const client::column_result column = client::get_column_info(h, make_named_id(name.text), request.column);
    if (is_failure(column.code)) return column.code;
    // The caller's expected type is compared with the column's actual type before any aggregate
    // request is encoded.
    if (!column_type_accepted(request.expected_type, column.type)) return zdr_e_incompatible_type;
    std::vector<std::uint8_t> codes;
    std::vector<client::column_aggregate_item> items;
    codes.reserve(request.items.size());
    items.reserve(request.items.size());
    for (const aggregation_item& item : request.items) {
        // One unsupported aggregation refuses the whole request, even if the other items could be
        // answered; no partial results are produced.
        if (!aggregation_supported(item.kind, column.type)) return zdr_e_not_implemented;
        codes.push_back(static_cast<std::uint8_t>(item.kind));
        items.push_back({{item.begin, item.end}, codes.back()});
    }

    column_aggregate_state state;
    state.trace = &h.trace();
    state.aggregation_codes = codes;
    // One slot per item, prepared before any reply can arrive, so three ranges give three slots.
    state.results.resize(request.items.size());
    const client::column_aggregates_fields fields{request.expected_type, name.wire(), column.shard_size, column.index,
                                                  items};
    const client::ring_snapshot snapshot = read_ring(h, statement_ring);
    const zdr_error_t code = client::run_on_every_node<column_aggregate_policy>(
        h, snapshot, [&] { return client::encode_column_aggregates_request(fields); }, state);
    // Any code but zdr_e_ok, informational ones included, returns without handing over results.
    // The refusal text is written only for a failure where a node answered with an error;
    // otherwise `request.refusal` is left as it was.
    if (code != zdr_e_ok) {
        if (is_failure(code) && state.node_failure)
            request.refusal = node_refusal_text(name.text, asked_aggregations(request), *state.node_failure);
        return code;
    }
    request.results = std::move(state.results);
    return zdr_e_ok;
}

} // namespace zdr::query
