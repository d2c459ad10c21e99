// Batched node requests: the requests of one operation grouped per ring node,
// one message per node, sent in parallel, checked and folded into the
// operation's result by the operation's policy.
//
// Grouping. A grouping record holds the operation's private copy of the ring,
// the groups (one per node that receives requests, sorted by node id, names
// and requests paired and in the caller's order) and the payload buffers the
// requests' payload views point into.
//
// Run (run_node_request_batch). Every carrier request gets the handle's
// request context (flag 0x40) when it holds one. A ring of one node sends its
// batch synchronously on the calling thread; otherwise the node list is
// shuffled with the handle's generator and each node that has a group gets a
// completion and an asynchronous exchange on an "async" pool client labelled
// "grouped requests on ring", started from the handle's event loop. Nodes
// without a group are not contacted.
//
// A node's answer must be one vector holding one carrier reply per request
// (in order); the policy's consume step then folds it into the operation's
// result. Anything else fails the node:
//   transport failure                      that error (local origin)
//   reply count differs                    parallel: network error 5 (remote
//                                          origin); synchronous: chord error 4
//                                          after "got a reply count of {} and
//                                          expected a count of {}"
//   a single carrier reply                 its error; chord error 4 when it
//                                          carries none (nothing was folded in)
//   another reply kind                     the unexpected-reply error
//   consume step fails or throws           that error (a throw: chord error 5)
//
// Collection (collect_reply_results2): each completion is waited for in turn,
// at most the request time-out from the start of its wait; a node still
// silent then has its session shut down (only while its own request is in
// flight: a client already given back to its pool is never touched), and is
// waited for once more, at most the time-out again. A completion that still
// has not answered is abandoned: its consume step will not run any more, it
// keeps what it refers to alive by itself, and its result is network error 1
// (session forcefully terminated). The first failing result in list order is
// the operation's result.
//
// Concurrency: consume steps run on event-loop threads, several at once; the
// policy serialises its accumulator with its own lock. A completion's mutex
// covers its consume step, its shutdown and its abandonment.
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

#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include "zdr/chord/messages.hpp"
#include "zdr/client/batch_outcome.hpp"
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
using client_ptr = std::shared_ptr<network::client::client>;
using shared_payloads = std::vector<std::shared_ptr<const zdr::buffer>>;

// ---- grouping -------------------------------------------------------------

struct carrier_batch {
    std::vector<std::string> names;
    chord::carrier_requests requests;

    void clear() noexcept
    {
        names.clear();
        requests.clear();
    }
};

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
// unset origin node, count byte 1, the payload and its kind.
[[nodiscard]] chord::chord_carrier_request make_carrier_request(const zdr::id& routing_id, std::uint64_t index,
                                                                const zdr::uuid& context, std::uint16_t flags,
                                                                const client_request& payload);

// Every ring node of the record, in ring order.
[[nodiscard]] std::vector<chord::node_info> make_node_list(const grouping_record& record);

// Forward Fisher-Yates pass with the handle's generator (x * 214013 +
// 2531011), each draw by rejection so that every position is equally likely.
void shuffle_nodes(handle& h, std::vector<chord::node_info>& nodes);

// Attaches the handle's request context, when it holds one, to every request
// of every group (flag 0x40).
void attach_request_context(handle& h, grouping_record& record);

// ---- completions ----------------------------------------------------------

// The outcome record, the reply-count check and the waits are those of every
// batched path (batch_outcome.hpp).
using client::detail_of;
using client::error_detail;
using client::unexpected_batch_reply;

// What every per-node completion shares: the node's client and pool, the
// reply storage, the promise, and the mutex that orders the consume step,
// the shutdown and the abandonment.
class completion_base : public std::enable_shared_from_this<completion_base> {
public:
    completion_base(std::uint64_t client_id, client_ptr client, network::client_pool* pool);
    virtual ~completion_base() = default;
    completion_base(const completion_base&) = delete;
    completion_base& operator=(const completion_base&) = delete;

    [[nodiscard]] std::uint64_t client_id() const noexcept { return client_id_; }
    [[nodiscard]] const std::shared_ptr<chord::chord_message>& reply() const noexcept { return reply_; }
    [[nodiscard]] const client_ptr& client() const noexcept { return client_; }
    [[nodiscard]] std::future<error_detail> take_future() { return promise_.get_future(); }

    // Called once with the exchange's outcome, on an event-loop thread (or
    // the caller's, when the send could not start). Gives the client back to
    // its pool (or drops it on failure), then fulfils the promise with the
    // node's result, which it returns.
    error_code on_reply(const error_code& transport, std::shared_ptr<const zdr::buffer> held);

    // Shuts the node's session down when its request is still in flight.
    void shutdown_if_in_flight();
    // No consume step after this returns.
    void abandon();
    // Drops `failed` (the current client) and takes a fresh one of the same
    // endpoint from the pool; null when the request ended, was shut down or
    // no client can be had (`ec`).
    [[nodiscard]] client_ptr replace_client(const client_ptr& failed, error_code& ec);

protected:
    // The node's result from the reply storage (transport went well). Runs
    // under the mutex and only while the completion is not abandoned.
    [[nodiscard]] virtual error_detail check_reply() = 0;

private:
    void fulfil(const error_detail& d) noexcept;

    const std::uint64_t client_id_;
    std::mutex mutex_;
    client_ptr client_;
    network::client_pool* pool_;
    std::shared_ptr<chord::chord_message> reply_;
    std::promise<error_detail> promise_;
    bool finished_ = false;
    bool abandoned_ = false;
    bool shutdown_requested_ = false;
    std::shared_ptr<const zdr::buffer> held_;
};

using completion_list = std::vector<std::shared_ptr<completion_base>>;

// Sends `message` on the client (connecting it first when needed) without
// blocking; `c->on_reply` receives the outcome. `keep` stays alive until then
// (the payload buffers and records the message's views point into). A
// failure on a connection that was open before is tried once more on a fresh
// client, unless the frame went out and the request is not idempotent.
void start_exchange(std::shared_ptr<completion_base> c, std::shared_ptr<chord::chord_message> message,
                    std::shared_ptr<void> keep, bool idempotent = true);

// Waits for each completion in turn (see the file comment), returns the
// first failure in list order and empties the list. `timeout_ms` 0 or less
// looks once without waiting.
[[nodiscard]] error_code collect_reply_results2(completion_list& completions, std::int64_t timeout_ms);
// The per-completion results of the same waits, in list order.
void wait_reply_results(completion_list::iterator first, completion_list::iterator last,
                        std::vector<error_code>& results, std::int64_t timeout_ms);

// Empties the cached ring when the code fails with the connection origin; the
// code unchanged.
zdr_error_t drop_ring_on_connection_error(handle& h, zdr_error_t code);
// The same for an error code, mapped with the local origin.
zdr_error_t drop_ring_on_connection_error2(handle& h, const error_code& ec);

// ---- policies -------------------------------------------------------------
//
// A policy P provides:
//   using state_type = ...;                       shared by every node
//   static constexpr bool idempotent = ...;       may the synchronous send repeat it
//   static error_code consume(state_type&, const carrier_batch&,
//                             const chord::carrier_replies&);
// consume folds one node's replies (one per request, in order) into the
// state under the state's own lock.

template <typename P>
class batch_completion final : public completion_base {
public:
    batch_completion(client_ptr client, network::client_pool* pool, typename P::state_type* state,
                     const carrier_batch* batch)
        : completion_base{0, std::move(client), pool}, state_{state}, batch_{batch}
    {}

private:
    error_detail check_reply() override
    {
        const auto* replies = client::batch_replies(*reply(), batch_->names.size());
        if (replies == nullptr) return unexpected_batch_reply(*reply(), batch_->names.size(), false);
        return detail_of(P::consume(*state_, *batch_, *replies), zdr_e_origin_system_local);
    }

    typename P::state_type* state_;
    const carrier_batch* batch_;
};

// ---- runs -----------------------------------------------------------------

template <typename P>
[[nodiscard]] error_code run_single_node_batch(handle& h, grouping_record& record, const chord::node_info& node,
                                               typename P::state_type& state)
{
    node_group* group = record.groups.find(node.id);
    if (group == nullptr) return {};
    const chord::chord_message request{std::in_place_type<chord::carrier_requests>, group->batch.requests};
    chord::chord_message reply;
    const request_result sent = h.send_client_request(node, request, reply, P::idempotent);
    if (sent.error.failed()) return sent.error;
    const auto* replies = client::batch_replies(reply, group->batch.names.size());
    if (replies == nullptr) return unexpected_batch_reply(reply, group->batch.names.size(), true).error;
    if (error_code ec = P::consume(state, group->batch, *replies); ec.failed()) return ec;
    group->batch.clear();
    return {};
}

// Sends every group's batch; the completions of the groups sent are appended
// to `completions` even when a later node fails (the caller collects them).
template <typename P>
[[nodiscard]] error_code send_grouped_requests(handle& h, const std::shared_ptr<grouping_record>& record,
                                               const std::vector<chord::node_info>& nodes,
                                               typename P::state_type& state, completion_list& completions)
{
    network::client_pool& pool = h.broker().async_pool();
    completions.reserve(completions.size() + nodes.size());
    for (const chord::node_info& node : nodes) {
        node_group* group = record->groups.find(node.id);
        if (group == nullptr) continue;
        error_code ec;
        client_ptr client = pool.get_client(node.endpoint, "grouped requests on ring", ec);
        if (!client) return ec ? ec : make_error_code(boost::system::errc::resource_unavailable_try_again);
        auto completion = std::make_shared<batch_completion<P>>(client, &pool, &state, &group->batch);
        completions.push_back(completion);
        auto message =
            std::make_shared<chord::chord_message>(std::in_place_type<chord::carrier_requests>, group->batch.requests);
        start_exchange(std::move(completion), std::move(message), record, P::idempotent);
    }
    return {};
}

// The request time-out of the handle's pools, in milliseconds.
[[nodiscard]] std::int64_t request_timeout_ms(handle& h) noexcept;

template <typename P>
[[nodiscard]] error_code run_multi_node_batch(handle& h, const std::shared_ptr<grouping_record>& record,
                                              const std::vector<chord::node_info>& nodes, typename P::state_type& state)
{
    completion_list completions;
    const error_code sent = send_grouped_requests<P>(h, record, nodes, state, completions);
    const error_code collected = collect_reply_results2(completions, request_timeout_ms(h));
    return sent.failed() ? sent : collected;
}

// One operation's batches: synchronous on a ring of one node, else parallel.
template <typename P>
[[nodiscard]] error_code run_node_request_batch(handle& h, const std::shared_ptr<grouping_record>& record,
                                                typename P::state_type& state)
{
    std::vector<chord::node_info> nodes = make_node_list(*record);
    if (nodes.empty()) return {};
    attach_request_context(h, *record);
    if (nodes.size() == 1) return run_single_node_batch<P>(h, *record, nodes.front(), state);
    shuffle_nodes(h, nodes);
    return run_multi_node_batch<P>(h, record, nodes, state);
}

} // namespace zdr::client::routing
