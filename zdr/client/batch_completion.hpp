// The completion of one node's carrier batch, and the caller's wait for the
// completions of an operation.
//
// A batched operation sends one carrier batch to each node concerned, through
// the asynchronous request path (async_request.hpp). Each batch has one
// completion: it owns the promise of the node's error_detail, the node's
// client and the reply storage the request path decodes into. on_reply is the
// query's completion function; it turns the outcome into one error_detail and
// fulfils the promise, once:
//   transport failure                      that error (local origin)
//   one vector, one reply per request      the policy's consume step: its
//                                          error, or success (a throw: chord
//                                          error 5, no memory: ENOMEM)
//   a vector of another length             network error 5 (remote origin)
//   a single carrier reply                 its error; chord error 4 when it
//                                          carries none (nothing was folded in)
//   another reply kind                     the unexpected-reply error
// A policy may also be told of every failure of its node (its `fail` step),
// so that it can write the code into the entries of the node's batch.
//
// Wait and abandon (wait_reply_results): each completion is waited for in
// turn, all of them within one request time-out from the start of the
// collection; a node still silent then has its session shut down (only while
// its own request is in flight: a client already given back to its pool is
// never touched), its result is a time-out whatever the closed session
// reports, and it is waited for once more, as long as the time-out and at
// least a second. A completion that still has not answered is abandoned: its
// consume step will not run any more, it keeps what it refers to alive by
// itself, and its result is a time-out. A future already taken reads as
// client error 1 ("got a future with unexpected status"); the wait never
// throws for it.
//
// Concurrency: consume steps run on event-loop threads, several at once; the
// policy serialises its accumulator with its own lock. A completion takes the
// call deadline of the thread that makes it (network/call_deadline.hpp) and
// runs its consume step under it, so that a long decoding ends with the call. A completion's mutex
// covers its consume step, its shutdown and its abandonment.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/system/error_code.hpp>
#include <tbb/scalable_allocator.h>

#include "zdr/chord/carrier_batch.hpp"
#include "zdr/chord/messages.hpp"
#include "zdr/client/async_query.hpp"
#include "zdr/client/batch_outcome.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/network/client.hpp"
#include "zdr/network/wait_clock.hpp"
#include "zdr/serialization/buffer.hpp"

namespace zdr::client {

class handle;

using client_ptr = std::shared_ptr<network::client::client>;

// What every per-node completion shares: the client id, the mutex, the node's
// client, the reply storage and the promise.
class batch_completion : public std::enable_shared_from_this<batch_completion> {
public:
    batch_completion(client_ptr client, std::uint64_t client_id = 0);
    virtual ~batch_completion() = default;
    batch_completion(const batch_completion&) = delete;
    batch_completion& operator=(const batch_completion&) = delete;

    [[nodiscard]] std::uint64_t client_id() const noexcept { return client_id_; }
    [[nodiscard]] const std::shared_ptr<chord::chord_message>& reply() const noexcept { return reply_; }
    [[nodiscard]] const client_ptr& client() const noexcept { return client_; }
    // std::future_error "future already retrieved" on a second call.
    [[nodiscard]] std::future<error_detail> take_future() { return promise_.get_future(); }

    // The completion function of the node's query, run once by the request
    // path (on an event-loop thread) before the client goes back to its pool.
    // Returns the node's error; a second call throws std::future_error
    // "promise already satisfied".
    error_code on_reply(const operation_result& result);

    // on_reply in two steps, for the request path: the outcome is settled
    // (consume step included) while the client is still held, and published
    // (the promise fulfilled) once the client is back in its pool, so that a
    // caller woken by it can take the client for its next request.
    error_code settle(const operation_result& result);
    void publish() noexcept;

    // Stores the outcome unless one is stored already (false then): for a
    // batch that ended before it was sent (no client, a task that threw).
    bool try_fulfil(const error_detail& detail) noexcept;

    // Shuts the node's session down when its request is still in flight;
    // from then on the request is not replayed on a fresh connection.
    void shutdown_if_in_flight();
    // The waiter has given up (shut the session down or abandoned it).
    [[nodiscard]] bool stopped() const noexcept { return stopped_.load(); }
    // No consume step after this returns; the policy is told of the failure.
    // False when the completion has finished already (its outcome stands).
    bool abandon(const error_detail& detail);

protected:
    // The node's result from the reply storage (transport went well). Runs
    // under the mutex and only while the completion is not abandoned.
    [[nodiscard]] virtual error_detail check_reply(const std::shared_ptr<const zdr::buffer>& reply_buffer) = 0;
    // A failure of the node that the policy did not produce itself.
    virtual void on_failure(const error_detail&) {}

private:
    const std::uint64_t client_id_;
    std::mutex mutex_;
    client_ptr client_;
    std::shared_ptr<chord::chord_message> reply_;
    std::promise<error_detail> promise_;
    bool finished_ = false;
    bool abandoned_ = false;
    bool settled_ = false; // an outcome waits in `settled_detail_` for publish()
    std::atomic<bool> stopped_{false};
    error_detail settled_detail_;
    // The deadline of the call that made the completion, for its consume step.
    const network::call_deadline_point deadline_ = network::current_call_deadline();
};

using pending_completions = std::vector<std::shared_ptr<batch_completion>>;

// The node's result for the exception in flight (a consume step that threw):
// no memory for std::bad_alloc, otherwise chord error 5, logged.
[[nodiscard]] error_detail current_exception_detail() noexcept;

// ---- policies -------------------------------------------------------------
//
// A policy P provides:
//   using state_type = ...;                       shared by every node
//   static constexpr bool idempotent = ...;       may the request be repeated
//   static error_code consume(state_type&, const chord::carrier_batch&,
//                             const chord::carrier_replies&
//                             [, const std::shared_ptr<const zdr::buffer>&]);
// and may provide
//   static void fail(state_type&, const chord::carrier_batch&, zdr_error_t);
// consume folds one node's replies (one per request, in order) into the state
// under the state's own lock; the optional reply buffer is what the replies'
// byte views point into. fail hears of every failure of the node, its own included.

namespace detail {

template <class P>
concept consumes_with_buffer = requires(typename P::state_type& s, const chord::carrier_batch& b,
                                        const chord::carrier_replies& r, const std::shared_ptr<const zdr::buffer>& buf)
{
    P::consume(s, b, r, buf);
};

template <class P>
concept hears_failures = requires(typename P::state_type& s, const chord::carrier_batch& b, zdr_error_t code)
{
    P::fail(s, b, code);
};

} // namespace detail

template <class P>
[[nodiscard]] error_code consume_replies(typename P::state_type& state, const chord::carrier_batch& batch,
                                         const chord::carrier_replies& replies,
                                         const std::shared_ptr<const zdr::buffer>& reply_buffer)
{
    if constexpr (detail::consumes_with_buffer<P>)
        return P::consume(state, batch, replies, reply_buffer);
    else
        return P::consume(state, batch, replies);
}

template <class P>
void fail_batch(typename P::state_type& state, const chord::carrier_batch& batch, zdr_error_t code) noexcept
{
    if constexpr (detail::hears_failures<P>) P::fail(state, batch, code);
}

template <class P>
class node_request_batch_completion final : public batch_completion {
public:
    node_request_batch_completion(client_ptr client, typename P::state_type* state, const chord::carrier_batch* batch)
        : batch_completion{std::move(client)}, state_{state}, batch_{batch}
    {}

private:
    error_detail check_reply(const std::shared_ptr<const zdr::buffer>& reply_buffer) override
    {
        const std::size_t expected = batch_->names.size();
        const auto* replies = batch_replies(*reply(), expected);
        if (replies == nullptr) return unexpected_batch_reply(*reply(), expected, false);
        return detail_of(consume_replies<P>(*state_, *batch_, *replies, reply_buffer), zdr_e_origin_system_local);
    }

    void on_failure(const error_detail& d) override { fail_batch<P>(*state_, *batch_, d.code); }

    typename P::state_type* state_;
    const chord::carrier_batch* batch_;
};

// The completion of one node's batch, from the scalable allocator. The state
// and the batch must outlive the completion's consume step (the wait's
// abandonment guarantees it for the collecting caller).
template <class P>
[[nodiscard]] std::shared_ptr<node_request_batch_completion<P>>
make_batch_completion(client_ptr client, typename P::state_type* state, const chord::carrier_batch* batch)
{
    using T = node_request_batch_completion<P>;
    return std::allocate_shared<T>(tbb::scalable_allocator<T>{}, std::move(client), state, batch);
}

// A query for one batch: the request, its payloads, the completion's reply
// storage as reply target and the completion as completion function. `keep`
// (whatever the request refers to beyond its payloads) lives as long as the
// query's completion function.
[[nodiscard]] std::shared_ptr<async_query> make_batch_query(chord::chord_message request, payload_list payloads,
                                                            const std::shared_ptr<batch_completion>& completion,
                                                            bool idempotent = true, std::shared_ptr<void> keep = {});

// Sends `message` on the completion's client (a client of the handle's async
// pool): the query is made on the calling thread and queued on the client's
// strand, where the request path takes over. A failure before it took over
// fulfils the completion with it and drops the client.
void post_node_send(handle& h, std::shared_ptr<batch_completion> completion, chord::chord_message message,
                    payload_list payloads, bool idempotent, std::shared_ptr<void> keep = {});

// One node's send of a round, as post_node_send takes it.
struct node_send {
    std::shared_ptr<batch_completion> completion;
    chord::chord_message message;
    bool idempotent = true;
    std::shared_ptr<void> keep;
};

// The sends of one round, each as post_node_send, handed to the event loop
// together: one of its threads starts them all (one wake-up per round, not
// one per node).
void post_node_sends(handle& h, std::vector<node_send> sends);

// The result of each completion, in list order, by the wait-and-abandon rule
// of the file comment. A time-out of 0 or less looks once without waiting.
// Deadlines are read on `clock`. Does not empty the list.
void wait_reply_results(pending_completions::const_iterator first, pending_completions::const_iterator last,
                        std::vector<error_code>& results, std::chrono::milliseconds timeout,
                        network::wait_clock& clock = network::steady_wait_clock());

// wait_reply_results, then the list is emptied; the first failure in list
// order, or success.
[[nodiscard]] error_code collect_reply_results2(pending_completions& completions, std::chrono::milliseconds timeout,
                                                network::wait_clock& clock = network::steady_wait_clock());

// For an issuer that fails half-way: the completions already started are
// waited for by the same rule (their results are not wanted), the list is
// emptied.
void wait_all_replies(pending_completions& completions, std::chrono::milliseconds timeout,
                      network::wait_clock& clock = network::steady_wait_clock());

} // namespace zdr::client
