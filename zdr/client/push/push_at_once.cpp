#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "zdr/client/push/fan_out.hpp"
#include "zdr/client/push/push_sending.hpp"
#include "zdr/log/log.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

using routing::error_code;

zdr_error_t send_pending_at_once(push_context& ctx)
{
    auto record = std::make_shared<routing::grouping_record>();
    record->ring = ctx.token.ring;
    // The pending requests and payloads move into the record, and the
    // pending batch is emptied whatever happens.
    record->payloads = std::move(ctx.payloads);
    error_code grouped;
    for (std::size_t i = 0; i < ctx.pending.names.size() && !grouped.failed(); ++i)
        grouped = routing::group_by_entry(*record, std::move(ctx.pending.names[i]), std::move(ctx.pending.requests[i]));
    ctx.clear_pending();
    if (grouped.failed()) return to_api_error(grouped, zdr_e_origin_system_local);
    push_reply_state state{&ctx.h.trace(), ctx.tx};
    if (const error_code ec = run_node_request_batch<push_policy>(ctx.h, record, state); ec.failed())
        return to_api_error(ec, zdr_e_origin_system_remote);
    return zdr_e_ok;
}

// The sends of one batch still in flight when it is left early (a
// preparation that threw): they refer to the caller's reply state, so they
// are cut short and waited for before it goes.
class in_flight_guard {
public:
    in_flight_guard(handle& h, pending_completions& completions) : h_{h}, completions_{completions} {}
    in_flight_guard(const in_flight_guard&) = delete;
    in_flight_guard& operator=(const in_flight_guard&) = delete;
    ~in_flight_guard()
    {
        if (completions_.empty()) return;
        try {
            for (const auto& completion : completions_) completion->shutdown_if_in_flight();
            wait_all_replies(completions_, routing::request_timeout(h_), h_.clock());
        } catch (...) {
            log::detail::log_message(log::level::error, "batch push: could not wait for the requests in flight");
        }
    }

private:
    handle& h_;
    pending_completions& completions_;
};

} // namespace

zdr_error_t send_pending_batch(push_context& ctx)
{
    if (ctx.pending.names.empty()) return zdr_e_ok;
    if (ctx.asynchronous()) return hand_over_async(ctx);
    return send_pending_at_once(ctx);
}

// The request's payload and carrier, ready for the pending batch as request
// `index` of it. Reads only what the push set up before its first request,
// so the requests of a batch are prepared on several threads at once.
prepared_request prepare_request(const push_context& ctx, std::uint64_t index, const shard_request& request)
{
    std::uint16_t flags = 0;
    if (ctx.tx != nullptr) flags |= chord::flag_transaction;
    if ((ctx.options.push_flags & ZDR_EXP_BATCH_PUSH_FLAG_WRITE_THROUGH) != 0) flags |= chord::flag_grouped;
    const zdr::uuid stamp = ctx.tx != nullptr ? ctx.token.transaction : zdr::uuid{};
    if (ctx.sender_attaches_context) return shard_request_to_bare_carrier(index, stamp, flags, request, ctx.loan);
    if (request.table_context != nullptr)
        return shard_request_to_carrier_in_table(*request.table_context, index, stamp, flags, request, ctx.loan);
    return shard_request_to_carrier(ctx.properties, index, stamp, flags, request, ctx.loan);
}

zdr_error_t admit_prepared(push_context& ctx, prepared_request&& prepared)
{
    if (prepared.error.failed()) return to_api_error(prepared.error, zdr_e_origin_system_local);
    ctx.pending.names.push_back(std::move(prepared.entry_name));
    ctx.pending.requests.push_back(std::move(prepared.carrier));
    ctx.payloads.push_back(std::move(prepared.buffer));
    return zdr_e_ok;
}

namespace {

// The node of each request; none when a request has no node in the ring.
std::optional<std::vector<zdr::id>> nodes_of(const chord::ring_vector& ring, std::span<const shard_request> requests)
{
    std::vector<zdr::id> node_of(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        chord::node_info node;
        if (!chord::node_ring_successor(ring, node, zdr::id_of_name(requests[i].shard_entry_name))) return std::nullopt;
        node_of[i] = node.id;
    }
    return node_of;
}

// Request indexes node after node in send order, each node's in batch order
// (the order grouping keeps); `ends[k]` closes node k's run.
struct node_runs {
    std::vector<std::size_t> order;
    std::vector<std::size_t> ends;

    node_runs(const std::vector<chord::node_info>& nodes, const std::vector<zdr::id>& node_of)
    {
        order.reserve(node_of.size());
        ends.reserve(nodes.size());
        for (const chord::node_info& node : nodes) {
            for (std::size_t i = 0; i < node_of.size(); ++i)
                if (node_of[i] == node.id) order.push_back(i);
            ends.push_back(order.size());
        }
    }

    // The last node that has requests (the node count when none has).
    [[nodiscard]] std::size_t last_node() const noexcept
    {
        std::size_t last = ends.size();
        for (std::size_t k = 0, begin = 0; k < ends.size(); begin = ends[k++])
            if (ends[k] != begin) last = k;
        return last;
    }
};

// The record of the prepared requests at `order[begin, end)`, grouped for
// their node; a request that did not prepare, or has no node, fails it.
zdr_error_t group_node_run(const chord::ring_vector& ring, std::vector<prepared_request>& prepared,
                           const node_runs& runs, std::size_t begin, std::size_t end, routing::grouping_record& record)
{
    record.ring = ring;
    record.payloads.reserve(end - begin);
    for (std::size_t p = begin; p < end; ++p) {
        prepared_request& r = prepared[runs.order[p]];
        if (r.error.failed()) return to_api_error(r.error, zdr_e_origin_system_local);
        record.payloads.push_back(std::move(r.buffer));
        if (const error_code ec = routing::group_by_entry(record, std::move(r.entry_name), std::move(r.carrier));
            ec.failed())
            return to_api_error(ec, zdr_e_origin_system_local);
    }
    return zdr_e_ok;
}

} // namespace

// A batch sent at once to a ring of several nodes: the same messages, in the
// same shuffled node order, as grouping the whole batch and sending every
// group (one message per node, each request with the handle's context), but
// the requests are prepared node after node in that order and each node's
// message leaves as soon as its own requests are ready, instead of every
// message waiting for the whole batch; the last node's message goes out on
// the calling thread, as to a ring of one node. The replies are collected
// within one request time-out from the start of the sends. False in `taken` when a request
// has no node in the ring: the caller's path then reports it.
zdr_error_t push_at_once_per_node(push_context& ctx, std::span<const shard_request> requests, bool& taken)
{
    taken = false;
    const chord::ring_vector& ring = ctx.token.ring;
    const std::optional<std::vector<zdr::id>> node_of = nodes_of(ring, requests);
    if (!node_of) return zdr_e_ok;
    taken = true;
    std::vector<chord::node_info> nodes = routing::make_node_list(ring);
    routing::shuffle_nodes(ctx.h, nodes);
    const node_runs runs{nodes, *node_of};

    constexpr std::size_t group = 8;
    push_reply_state state{&ctx.h.trace(), ctx.tx};
    std::vector<prepared_request> prepared(requests.size());
    pending_completions completions;
    const in_flight_guard guard{ctx.h, completions};
    const std::vector<std::size_t>& order = runs.order;
    fan_out work{worker_threads::of(ctx.h).beside_sends(), (order.size() + group - 1) / group, [&](std::size_t g) {
                     const std::size_t last = std::min(order.size(), (g + 1) * group);
                     for (std::size_t p = g * group; p < last; ++p)
                         prepared[order[p]] = prepare_request(ctx, order[p], requests[order[p]]);
                 }};

    // The last node to send to is sent to by this thread, which then waits
    // for that reply itself: no hand-off to a loop thread for its message,
    // nor a wake-up from one for its answer, while the other nodes' messages
    // are in flight.
    const std::size_t last_node = runs.last_node();
    error_code sent, last_sent;
    network::wait_clock& clock = ctx.h.clock();
    const auto started = clock.now();
    for (std::size_t k = 0, begin = 0; k < nodes.size() && !sent.failed(); begin = runs.ends[k++]) {
        const std::size_t end = runs.ends[k];
        if (begin == end) continue;
        for (std::size_t g = begin / group; g * group < end; ++g) work.finish(g);
        auto record = std::make_shared<routing::grouping_record>();
        if (const zdr_error_t grouped = group_node_run(ring, prepared, runs, begin, end, *record); is_failure(grouped))
            return grouped;
        routing::attach_request_context(ctx.h, *record);
        if (k == last_node)
            last_sent = run_single_node_batch<push_policy>(ctx.h, *record, nodes[k], state);
        else
            sent = send_grouped_requests<push_policy>(ctx.h, record, {nodes[k]}, state, completions);
    }
    // Every reply within one request time-out from the start of the sends, the last
    // node's wait included.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started);
    const error_code collected = collect_reply_results2(
        completions, std::max(routing::request_timeout(ctx.h) - waited, std::chrono::milliseconds{0}), clock);
    // The first failure in send order: a node that could not be sent to,
    // else the nodes answered through the loop, else the last node.
    if (const error_code ec = sent.failed() ? sent : collected.failed() ? collected : last_sent; ec.failed())
        return to_api_error(ec, zdr_e_origin_system_remote);
    return zdr_e_ok;
}

} // namespace zdr::client
