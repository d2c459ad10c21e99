// The sending side of a batch push (push_by_mode.hpp tells the paths): the
// push's state, the steps its nodes' replies go through, and the paths a
// pending batch leaves by. push_batches.cpp cuts the requests into batches
// and picks each one's path; push_at_once.cpp sends a batch at once;
// push_async.cpp hands one to the event loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "zdr/chord/messages.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/node_trace.hpp"
#include "zdr/client/push/push_in_flight.hpp"
#include "zdr/client/push/shard_request.hpp"
#include "zdr/client/requests/transaction.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/client/routing/node_batches.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/zdr_api.h"

namespace zdr::client {

// What a node's replies are folded into: the handle's trace and, in a
// transaction, the entries the nodes acknowledged.
struct push_reply_state {
    node_trace* trace = nullptr;
    transaction* tx = nullptr;
};

// A push's replies carry nothing to read: every reply is traced, an
// acknowledged one has its entry recorded in the transaction, and the node's
// result is its first failure.
struct push_steps {
    using state_type = push_reply_state;
    struct decoded {};
    // A push is a write: never sent a second time once it may have arrived.
    static constexpr bool idempotent = false;
    // Every group of a push goes out once: its message takes the requests'
    // contexts (the replies are read against the names and entry ids).
    static constexpr bool sends_batches_once = true;
    // A push's messages are large: each node's is compressed and sealed on a
    // loop thread of its own, side by side.
    static constexpr bool starts_sends_apart = true;
    static constexpr kept_failure keep_going = kept_failure::first;
    // Every reply of the node is recorded, whatever the time.
    static constexpr bool ends_at_deadline = false;

    static void merge(state_type& state, const decoded&, const reply_place& place)
    {
        if (state.tx != nullptr) state.tx->record_entry(place.name(), place.request());
    }
};

using push_policy = reply_policy<push_steps>;

// A batch left in flight: the waves sent and the state their replies are
// folded into (the completions point at it, so it stays where it is).
struct push_in_flight::sends {
    struct wave {
        std::shared_ptr<routing::grouping_record> record;
        pending_completions completions;
    };
    handle* h = nullptr;
    push_reply_state state;
    // Collected as a batch sent at once is (one time-out, remote origin).
    bool at_once = false;
    std::vector<wave> waves;
};

using shared_payloads = routing::shared_payloads;

struct push_context {
    push_context(handle& owner, const transaction_token& t) : h{owner}, token{t} {}

    handle& h;
    const transaction_token& token;
    std::uint64_t limit = 0;
    zdr_exp_batch_options_t options{};
    transaction* tx = nullptr;
    shared_payloads payloads;
    routing::carrier_batch pending;
    chord::request_context properties; // the client's, with the push's mode and flags
    // Whether the handle held client properties when the push began: a batch
    // sent at once then carries them in place of the push's own.
    bool client_properties = false;
    // Set for a batch sent at once with client properties: its requests are
    // prepared without properties of their own, which would only be replaced
    // by the handle's when the batch is sent.
    bool sender_attaches_context = false;
    // Set while the push's requests may send value arrays in place.
    const value_loan* loan = nullptr;
    // Where the push's last batch is left in flight, when the caller wants
    // it so (push_in_flight.hpp); null: every batch is waited for here.
    push_in_flight* in_flight = nullptr;

    [[nodiscard]] bool asynchronous() const noexcept
    {
        return (options.push_flags & ZDR_EXP_BATCH_PUSH_FLAG_ASYNCHRONOUS_CLIENT_PUSH) != 0;
    }
    void clear_pending() noexcept
    {
        pending.clear();
        payloads.clear();
    }
};

// The requests a batch sent at once carries: the handle's chunk size, at
// least one.
[[nodiscard]] inline std::size_t chunk_of(handle& h) noexcept
{
    return h.chunk_size() == 0 ? 1 : static_cast<std::size_t>(h.chunk_size());
}

// The request's payload and carrier, ready for the pending batch as request
// `index` of it. Reads only what the push set up before its first request,
// so the requests of a batch are prepared on several threads at once.
[[nodiscard]] prepared_request prepare_request(const push_context& ctx, std::uint64_t index,
                                               const shard_request& request);

// Appends a prepared request to the pending batch; a request that did not
// prepare is its error, with the local origin.
[[nodiscard]] zdr_error_t admit_prepared(push_context& ctx, prepared_request&& prepared);

// The pending batch as one batch: handed to the event loop with the
// asynchronous client push flag, else sent at once and waited for.
[[nodiscard]] zdr_error_t send_pending_batch(push_context& ctx);

// The pending batch handed to a task on the handle's event loop; the call
// goes on at once (push_async.cpp).
[[nodiscard]] zdr_error_t hand_over_async(push_context& ctx);

// A batch sent at once to a ring of several nodes, node after node as each
// node's requests are ready (push_at_once.cpp). False in `taken` when a
// request has no node in the ring: the caller's path then reports it.
[[nodiscard]] zdr_error_t push_at_once_per_node(push_context& ctx, std::span<const shard_request> requests,
                                                bool& taken);

// Every request of the push, cut into pending batches under the batch size
// limit and sent (push_batches.cpp).
[[nodiscard]] zdr_error_t push_shard_requests(push_context& ctx, std::span<const shard_request> requests);

} // namespace zdr::client
