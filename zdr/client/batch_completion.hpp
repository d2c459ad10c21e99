// Completions of per-node batches and the wait for their outcomes.
//
// A grouped operation sends one carrier batch to each node concerned. Each
// batch has a completion object (batch_completion): it owns the promise of
// the batch's error_detail, the network client that carries the batch and
// the reply slot. When the reply arrives on an event-loop thread, the
// query's completion function (bind_completion) runs on_reply, which turns
// the reply into one error_detail and fulfils the promise, exactly once.
// The issuing thread waits on the futures (collect_reply_results), closes
// the connection of any batch that does not answer in time and returns the
// first failure in list order.
//
// What a reply means is the policy's business: node_request_batch_completion
// <Policy> calls `policy.process(replies, payload)` for a vector of carrier
// replies whose count matches `policy.expected()`. Two policies are here:
// only_check_error_policy (the first failed result, with the node visit
// trace) and a callable policy for other subsystems.
//
// Waits are bounded. A batch that missed its deadline has its connection
// closed, which makes the request path report a failure; if no outcome
// arrives within a second grace period as long as the time-out (at least one
// second), the batch counts as timed out and the wait goes on with the next.
// A promise that was abandoned (its completion destroyed unfulfilled) or
// whose future was already taken counts as client error 1 ("got a future
// with unexpected status"): the wait never throws for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/system/error_code.hpp>

#include "zdr/chord/messages.hpp"
#include "zdr/client/async_query.hpp"
#include "zdr/client/batch_outcome.hpp"
#include "zdr/client/node_trace.hpp"
#include "zdr/network/client.hpp"
#include "zdr/network/wait_clock.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

class batch_completion : public std::enable_shared_from_this<batch_completion> {
public:
    explicit batch_completion(std::shared_ptr<network::client::client> client, std::uint64_t client_id = 0);
    virtual ~batch_completion();
    batch_completion(const batch_completion&) = delete;
    batch_completion& operator=(const batch_completion&) = delete;

    // The reply handler: fulfils the promise (a second call throws
    // std::future_error "promise already satisfied") and returns the error
    // stored. A failed transport stores its error (local origin); a vector
    // of carrier replies of the expected count goes to the policy, another
    // count is network error 5 (remote origin); a single carrier reply gives
    // its result's error; anything else the unexpected-reply error. A policy
    // that throws stores an error all the same (client error 14, or no memory).
    error_code on_reply(const operation_result& result);

    // Stores the outcome unless one is stored already; false then. For
    // paths that end a batch before it was sent (no client, a task that threw).
    bool try_fulfil(const error_detail& detail) noexcept;

    // std::future_error "future already retrieved" on a second call.
    [[nodiscard]] std::future<error_detail> take_future() { return promise_.get_future(); }

    // Closes the connection of the batch's client (on its session strand),
    // so that a request in flight ends with a failure.
    void abort_connection();

    [[nodiscard]] const std::shared_ptr<chord::chord_message>& reply() const noexcept { return reply_; }
    [[nodiscard]] const std::shared_ptr<network::client::client>& client() const noexcept { return client_; }
    void set_client(std::shared_ptr<network::client::client> c);
    [[nodiscard]] std::uint64_t client_id() const noexcept { return client_id_; }

protected:
    [[nodiscard]] virtual std::size_t expected_replies() const = 0;
    [[nodiscard]] virtual boost::system::error_code process(const chord::carrier_replies& replies,
                                                            const std::shared_ptr<const buffer>& payload) = 0;

private:
    void store(const error_detail& detail);

    const std::uint64_t client_id_;
    std::mutex lock_;
    std::shared_ptr<network::client::client> client_;
    std::shared_ptr<chord::chord_message> reply_;
    std::promise<error_detail> promise_;
    std::mutex promise_lock_;
    bool stored_ = false;
};

// A completion over a policy with `std::size_t expected() const` and
// `error_code process(const chord::carrier_replies&, const std::shared_ptr<const buffer>&)`.
template <class Policy>
class node_request_batch_completion final : public batch_completion {
public:
    template <class... Args>
    explicit node_request_batch_completion(std::shared_ptr<network::client::client> client, Args&&... args)
        : batch_completion{std::move(client)}, policy_{std::forward<Args>(args)...}
    {}

    [[nodiscard]] Policy& policy() noexcept { return policy_; }

protected:
    std::size_t expected_replies() const override { return policy_.expected(); }
    boost::system::error_code process(const chord::carrier_replies& replies,
                                      const std::shared_ptr<const buffer>& payload) override
    {
        return policy_.process(replies, payload);
    }

private:
    Policy policy_;
};

// Each reply, in order, is recorded in the node visit trace; the first
// failed result stops and is the outcome.
struct only_check_error_policy {
    node_trace* trace = nullptr;
    std::size_t count = 0;

    [[nodiscard]] std::size_t expected() const noexcept { return count; }
    [[nodiscard]] boost::system::error_code process(const chord::carrier_replies& replies,
                                                    const std::shared_ptr<const buffer>& payload) const;
};

// A policy made of two callables, for subsystems with a reply decoder of
// their own.
struct callable_policy {
    std::size_t count = 0;
    std::function<boost::system::error_code(const chord::carrier_replies&, const std::shared_ptr<const buffer>&)>
        decode;

    [[nodiscard]] std::size_t expected() const noexcept { return count; }
    [[nodiscard]] boost::system::error_code process(const chord::carrier_replies& replies,
                                                    const std::shared_ptr<const buffer>& payload) const
    {
        return decode(replies, payload);
    }
};

template <class Policy, class... Args>
[[nodiscard]] std::shared_ptr<node_request_batch_completion<Policy>>
make_batch_completion(std::shared_ptr<network::client::client> client, Args&&... args)
{
    using T = node_request_batch_completion<Policy>;
    return std::allocate_shared<T>(tbb::scalable_allocator<T>{}, std::move(client), std::forward<Args>(args)...);
}

// The completion function of a query bound to a batch completion: runs its
// on_reply. It keeps the batch completion alive as long as it exists.
[[nodiscard]] std::shared_ptr<completion_function> bind_completion(std::shared_ptr<batch_completion> batch);

// A query for one batch: the request, its payloads, the batch's reply slot
// as reply target and the bound completion.
[[nodiscard]] std::shared_ptr<async_query> make_batch_query(chord::chord_message request, payload_list payloads,
                                                            const std::shared_ptr<batch_completion>& batch,
                                                            bool idempotent = true);

using pending_completions = std::vector<std::shared_ptr<batch_completion>>;

// One error per completion, in list order: what each stored, or a time-out
// for a batch that stayed silent through the deadline and the grace period.
// Deadlines are read on `clock`; a time-out of 0 or less tests readiness
// once. Does not empty the list.
void gather_reply_results(const pending_completions& pending, std::chrono::milliseconds timeout,
                          network::wait_clock& clock, std::vector<boost::system::error_code>& results);

// gather_reply_results, then the list is emptied; the first failure in list
// order, or success.
[[nodiscard]] boost::system::error_code
collect_reply_results(pending_completions& pending, std::chrono::milliseconds timeout, network::wait_clock& clock);

// Closes every batch's connection and waits for each outcome, at most
// `limit` per batch; then empties the list. For an issuer that fails half-way
// and must let the batches already sent end first.
void wait_all_replies(pending_completions& pending, std::chrono::milliseconds limit, network::wait_clock& clock);

} // namespace zdr::client
