// Batched node requests: the requests of one operation grouped per ring node,
// one message per node, sent in parallel, checked and folded into the
// operation's result by the operation's policy.
//
// Grouping. A grouping record holds the operation's private copy of the ring,
// the request context of its requests (a transaction's, or zero), the groups
// (one per node that receives requests, sorted by node id, names and requests
// paired and in the caller's order) and the payload buffers the requests'
// payload views point into.
//
// Run (client::run_node_request_batch). Every carrier request gets the
// handle's request context (flag 0x40) when it holds one. A ring of one node
// sends its batch synchronously on the calling thread; otherwise the node list
// is shuffled with the handle's generator and each node that has a group gets
// a completion (batch_completion.hpp) and its batch is sent through the
// asynchronous request path on an "async" pool client labelled "grouped
// requests on ring", from the handle's event loop (the round's sends are
// handed to the loop together, one wake-up for all, unless the policy
// starts its large messages apart). Nodes without a group are
// not contacted. The completions are then collected by the one
// wait-and-abandon rule, within the handle's request time-out. A batch whose
// replies are small may run as the calling thread's round instead
// (client::run_node_request_batch_itself): the same outcome rules, with no
// loop thread woken.
//
// A node's answer must be one vector holding one carrier reply per request
// (in order); see batch_completion.hpp for what anything else means. On the
// synchronous path a reply count that differs is chord error 4 after "got a
// reply count of {} and expected a count of {}".
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <boost/system/error_code.hpp>

#include "zdr/chord/carrier_batch.hpp"
#include "zdr/chord/messages.hpp"
#include "zdr/client/batch_completion.hpp"
#include "zdr/client/compressed_sends.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/routing/ring_walk.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/client.hpp"
#include "zdr/network/client_pool.hpp"
#include "zdr/protocol/client_requests.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client::routing {

using error_code = boost::system::error_code;
using shared_payloads = std::vector<std::shared_ptr<const zdr::buffer>>;

// ---- grouping -------------------------------------------------------------

using chord::carrier_batch;

struct node_group {
    zdr::id node{};
    carrier_batch batch;
};

// Groups sorted by node id (w3 first), at most one per node.
class group_map {
public:
    void reserve(std::size_t n) { groups_.reserve(n); }
    [[nodiscard]] std::size_t size() const noexcept { return groups_.size(); }
    [[nodiscard]] bool empty() const noexcept { return groups_.empty(); }
    [[nodiscard]] auto begin() noexcept { return groups_.begin(); }
    [[nodiscard]] auto end() noexcept { return groups_.end(); }
    [[nodiscard]] auto begin() const noexcept { return groups_.begin(); }
    [[nodiscard]] auto end() const noexcept { return groups_.end(); }

    // The node's group, or null.
    [[nodiscard]] node_group* find(const zdr::id& node) noexcept;
    // The node's group, made empty at its sorted place when absent; the flag
    // tells whether it was made.
    std::pair<node_group*, bool> emplace(const zdr::id& node);

private:
    std::vector<node_group> groups_;
};

struct grouping_record {
    chord::ring_vector ring; // the operation's copy
    zdr::uuid context{};     // transaction context of the requests (zero outside one)
    carrier_batch pending;   // scratch of some grouping routines
    group_map groups;
    shared_payloads payloads;
};

// Appends the name and the request to the group of the node responsible for
// the request's routing id. No node: chord error 1 (the ring is unstable).
[[nodiscard]] error_code group_by_entry(grouping_record& record, std::string name,
                                        chord::chord_carrier_request request);

// A carrier request with the fields every request of these routines shares:
// unset origin node, count byte 1, the payload and its kind, no request
// context (the run attaches the handle's to every request it sends). Built by
// wrap_carrier_request, which owns the context-flag rule.
[[nodiscard]] chord::chord_carrier_request make_carrier_request(const zdr::id& routing_id, std::uint64_t index,
                                                                const zdr::uuid& context, std::uint16_t flags,
                                                                const client_request& payload);

// Every node of the ring copy, in ring order.
[[nodiscard]] std::vector<chord::node_info> make_node_list(const chord::ring_vector& ring);
// Every ring node of the record, in ring order.
[[nodiscard]] std::vector<chord::node_info> make_node_list(const grouping_record& record);

// Forward Fisher-Yates pass with the handle's generator (x * 214013 +
// 2531011), each draw by rejection so that every position is equally likely.
void shuffle_nodes(handle& h, std::vector<chord::node_info>& nodes);
// The same pass over a generator state of the caller's, advanced per draw.
void shuffle_nodes(std::vector<chord::node_info>& nodes, std::uint64_t& state);

// Attaches the handle's request context, when it holds one, to every request
// of every group (flag 0x40).
void attach_request_context(handle& h, grouping_record& record);

// The request time-out of the handle's pools, within what is left of the
// calling thread's call deadline (network/call_deadline.hpp).
[[nodiscard]] std::chrono::milliseconds request_timeout(handle& h) noexcept;

// Empties the cached ring when the code fails with the connection origin; the
// code unchanged.
zdr_error_t drop_ring_on_connection_error(handle& h, zdr_error_t code);
// The same for an error code, mapped with the local origin.
zdr_error_t drop_ring_on_connection_error2(handle& h, const error_code& ec);

} // namespace zdr::client::routing

namespace zdr::client {

// ---- runs -----------------------------------------------------------------

using routing::grouping_record;
using routing::node_group;

namespace detail {

template <class P>
concept sends_batches_once = requires
{
    requires P::sends_batches_once;
};

// A policy of large messages (P::starts_sends_apart) has each node's send
// started by its own hand-off: a message is framed, compressed and sealed
// on the loop thread that starts it, so a round started by one thread would
// do all of that one node after another.
template <class P>
concept starts_sends_apart = requires
{
    requires P::starts_sends_apart;
};

// A policy of small requests (P::sends_one_node_itself) whose batch reaches
// one node of a larger ring sends it on the calling thread, as on a ring of
// one node: two hand-offs to the event loop and back cost more than its
// round trip.
template <class P>
concept sends_one_node_itself = requires
{
    requires P::sends_one_node_itself;
};

// A policy that looks at every node's answer of the calling thread's round
// before any is folded (P::looks_at_replies_first, P::look_at_replies): the
// replies of a few-row read tell what they will need asked of the cluster,
// which can then go out while they are folded.
template <class P>
concept looks_at_replies_first = requires
{
    requires P::looks_at_replies_first;
};

} // namespace detail

// The message that carries a group's batch. The message is the copy that
// travels; the batch stays behind for reading the replies. A policy whose
// groups are sent once and never again (P::sends_batches_once) hands each
// request's context over to the message instead of copying it: its replies
// are read against the names and the requests' other fields, never the
// contexts, and a context of many properties per request is most of what a
// copy of a batch costs.
template <class P>
[[nodiscard]] chord::chord_message batch_message(chord::carrier_batch& batch)
{
    if constexpr (detail::sends_batches_once<P>) {
        chord::carrier_requests sent;
        sent.reserve(batch.requests.size());
        for (chord::chord_carrier_request& r : batch.requests) {
            chord::shared_request_context context = std::move(r.context);
            r.context.clear();
            sent.push_back(r);
            sent.back().context = std::move(context);
        }
        return chord::chord_message{std::in_place_type<chord::carrier_requests>, std::move(sent)};
    } else {
        return chord::chord_message{std::in_place_type<chord::carrier_requests>, batch.requests};
    }
}

// A node's answer to its batch, read on the calling thread, folded into
// `state`: its replies consumed and the batch emptied, or the failure every
// request of the batch hears (fail_batch). `synchronous` picks
// unexpected_batch_reply's rules for an answer that is no batch reply.
template <typename P>
[[nodiscard]] error_code fold_node_reply(typename P::state_type& state, chord::carrier_batch& batch,
                                         const request_result& sent, const chord::chord_message& reply,
                                         bool synchronous)
{
    error_detail d;
    if (sent.error.failed()) {
        d = detail_of(sent.error, zdr_e_origin_system_local);
    } else if (const auto* replies = batch_replies(reply, batch.names.size())) {
        try {
            d = detail_of(consume_replies<P>(state, batch, *replies, sent.buffer), zdr_e_origin_system_local);
        } catch (...) {
            d = current_exception_detail();
        }
    } else {
        d = unexpected_batch_reply(reply, batch.names.size(), synchronous);
    }
    if (d.error.failed()) {
        fail_batch<P>(state, batch, d.code);
        return d.error;
    }
    batch.clear();
    return {};
}

// The synchronous path for a ring of one node: the node's batch on the
// calling thread; emptied once its replies are folded in.
template <typename P>
[[nodiscard]] error_code run_single_node_batch(handle& h, grouping_record& record, const chord::node_info& node,
                                               typename P::state_type& state)
{
    node_group* group = record.groups.find(node.id);
    if (group == nullptr) return {};
    const chord::chord_message request = batch_message<P>(group->batch);
    chord::chord_message reply;
    const request_result sent = h.send_client_request(node, request, reply, P::idempotent);
    return fold_node_reply<P>(state, group->batch, sent, reply, true);
}

// The calling thread's round in two halves, for batches whose replies are
// small (a few rows a node): start() writes every node's batch, one node
// after the other; finish() reads each node's reply in turn and folds it in.
// The replies all come back while the first is awaited, and no loop thread
// is woken to send them or to hand them back. A node's outcome follows the
// parallel path's rules (batch_completion.hpp), and the round's result is
// its first failure in the order the nodes were sent to. The record and the
// nodes outlive the round; a round left unfinished (a throw, or a caller
// whose own work failed) drops the connections whose replies were not read,
// so that no pooled connection holds one.
template <typename P>
class calling_thread_round {
public:
    explicit calling_thread_round(handle& h) noexcept : h_{h} {}
    calling_thread_round(const calling_thread_round&) = delete;
    calling_thread_round& operator=(const calling_thread_round&) = delete;
    ~calling_thread_round()
    {
        for (sent& s : round_) h_.abandon_client_request(s.started);
    }

    void start(grouping_record& record, const std::vector<chord::node_info>& nodes)
    {
        static_assert(P::idempotent, "a request written ahead of its reply may be written once more");
        round_.reserve(nodes.size());
        for (const chord::node_info& node : nodes) {
            node_group* group = record.groups.find(node.id);
            if (group == nullptr) continue;
            sent& s = round_.emplace_back();
            s.node = &node;
            s.group = group;
            s.request = batch_message<P>(group->batch);
            s.started = h_.start_client_request(node, s.request);
        }
    }
    // Every node's reply read, none folded yet.
    void receive()
    {
        for (sent& s : round_) receive(s);
    }
    // The replies read that are batch replies.
    [[nodiscard]] std::vector<const chord::carrier_replies*> replies() const
    {
        std::vector<const chord::carrier_replies*> out;
        for (const sent& s : round_)
            if (s.received && !s.answered.error.failed())
                if (const auto* r = batch_replies(s.reply, s.group->batch.names.size())) out.push_back(r);
        return out;
    }
    [[nodiscard]] error_code finish(typename P::state_type& state)
    {
        error_code first;
        for (sent& s : round_) {
            receive(s);
            // The parallel path's rules for an answer that is no batch reply.
            const error_code failed = fold_node_reply<P>(state, s.group->batch, s.answered, s.reply, false);
            s.reply = {};
            if (failed.failed() && !first.failed()) first = failed;
        }
        return first;
    }

private:
    struct sent {
        const chord::node_info* node = nullptr;
        node_group* group = nullptr;
        chord::chord_message request;
        handle::started_request started;
        bool received = false;
        request_result answered;
        chord::chord_message reply;
    };

    void receive(sent& s)
    {
        if (s.received) return;
        s.received = true;
        s.answered = h_.finish_client_request(s.started, *s.node, s.request, s.reply);
    }

    handle& h_;
    std::vector<sent> round_;
};

// One calling thread's round over the record (calling_thread_round); a ring
// of one node is the synchronous path. A policy that looks at every reply
// first has them all read before the first is folded.
template <typename P>
[[nodiscard]] error_code run_node_request_batch_itself(handle& h, grouping_record& record,
                                                       typename P::state_type& state)
{
    std::vector<chord::node_info> nodes = routing::make_node_list(record);
    if (nodes.empty()) return {};
    routing::attach_request_context(h, record);
    if (nodes.size() == 1) return run_single_node_batch<P>(h, record, nodes.front(), state);
    routing::shuffle_nodes(h, nodes);
    calling_thread_round<P> round{h};
    round.start(record, nodes);
    if constexpr (detail::looks_at_replies_first<P>) {
        round.receive();
        P::look_at_replies(state, round.replies());
    }
    return round.finish(state);
}

// Hands every group's batch to a completion and starts its send; the
// completions of the groups sent are appended to `completions` even when a
// later node fails (the caller collects them). Nodes without a group are
// skipped. No client for a node: the walk stops with the pool's error, and
// the groups not sent hear of it. With `compressing`, a policy that starts
// its sends apart has each message compressed there first, by whichever
// thread takes it (compressed_sends.hpp).
template <typename P>
[[nodiscard]] error_code send_grouped_requests(handle& h, const std::shared_ptr<grouping_record>& record,
                                               const std::vector<chord::node_info>& nodes,
                                               typename P::state_type& state, pending_completions& completions,
                                               compressed_sends* compressing = nullptr)
{
    network::client_pool& pool = h.broker().async_pool();
    completions.reserve(completions.size() + nodes.size());
    std::vector<node_send> sends;
    sends.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        node_group* group = record->groups.find(nodes[i].id);
        if (group == nullptr) continue;
        error_code ec;
        client_ptr client = pool.get_client(nodes[i].endpoint, "grouped requests on ring", ec);
        if (!client) {
            if (!ec.failed()) ec = make_error_code(boost::system::errc::resource_unavailable_try_again);
            const zdr_error_t code = to_api_error(ec, zdr_e_origin_system_local);
            for (std::size_t k = i; k < nodes.size(); ++k)
                if (const node_group* g = record->groups.find(nodes[k].id)) fail_batch<P>(state, g->batch, code);
            post_node_sends(h, std::move(sends));
            return ec;
        }
        auto completion = make_batch_completion<P>(std::move(client), &state, &group->batch);
        completions.push_back(completion);
        if constexpr (detail::starts_sends_apart<P>) {
            if (compressing != nullptr)
                compressing->add(std::move(completion), batch_message<P>(group->batch), P::idempotent, record);
            else
                post_node_send(h, std::move(completion), batch_message<P>(group->batch), {}, P::idempotent, record);
        } else
            sends.push_back({std::move(completion), batch_message<P>(group->batch), P::idempotent, record});
    }
    post_node_sends(h, std::move(sends));
    return {};
}

// The parallel path: every node's batch in flight at once, then the
// collection within the handle's request time-out.
template <typename P>
[[nodiscard]] error_code run_multi_node_batch(handle& h, const std::shared_ptr<grouping_record>& record,
                                              const std::vector<chord::node_info>& nodes, typename P::state_type& state)
{
    pending_completions completions;
    const error_code sent = send_grouped_requests<P>(h, record, nodes, state, completions);
    const error_code collected = collect_reply_results2(completions, routing::request_timeout(h), h.clock());
    return sent.failed() ? sent : collected;
}

// One operation's batches: synchronous on a ring of one node, else parallel.
template <typename P>
[[nodiscard]] error_code run_node_request_batch(handle& h, const std::shared_ptr<grouping_record>& record,
                                                typename P::state_type& state)
{
    std::vector<chord::node_info> nodes = routing::make_node_list(*record);
    if (nodes.empty()) return {};
    routing::attach_request_context(h, *record);
    if (nodes.size() == 1) return run_single_node_batch<P>(h, *record, nodes.front(), state);
    routing::shuffle_nodes(h, nodes);
    if constexpr (detail::sends_one_node_itself<P>) {
        if (record->groups.size() == 1)
            for (const chord::node_info& node : nodes)
                if (record->groups.find(node.id) != nullptr) return run_single_node_batch<P>(h, *record, node, state);
    }
    return run_multi_node_batch<P>(h, record, nodes, state);
}

} // namespace zdr::client
