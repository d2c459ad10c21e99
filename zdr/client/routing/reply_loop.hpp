// The one loop over a node's carrier replies. Every distributed read folds
// its replies through it; what differs between the reads is a set of steps
// `S` (the read's policy), never the loop.
//
// For each reply of the node, in order:
//   1. place    with `S::checks_position`, reply i must echo the index of
//               request i of the node's batch, else chord error 4 (a node
//               may only answer what it was sent); nothing else of the
//               reply runs
//   2. trace    the answering node is recorded in the state's node trace
//               (`state.trace`, null: not traced; a state without the
//               member: the steps trace themselves)
//   3. failure  a reply that carries an error ends the loop with that error.
//               `S::failed(state, reply)` may decide otherwise: it returns
//               the code that ends the loop (success included), or nothing
//               to pass over the reply. With `S::failed_into(target, reply,
//               decoded)` a failed reply is not the end: it says what the
//               failure means in `decoded`, and the reply goes on to its
//               merge (nothing is read)
//   4. target   what the reply is folded into: the state itself, or the
//               target its client id names (`S::target(state, reply)`, a
//               `std::expected<S::target_type, error_code>`); a refused id
//               ends the loop with the code given. With `S::target_first`
//               the target is found before the failure test
//   5. read     the content is read outside any lock (`S::read(target,
//               input, decoded)`, or `S::read_reply(target, reply,
//               decoded)` for what a reply carries beside its content; no
//               read step: nothing is read); a failure is logged ("could
//               not deserialize entry: {}", or `S::log_read_failure(ec)`)
//               and ends the loop; `S::check(target, decoded)`, also
//               outside the lock, may refuse what was read and end the loop
//   6. merge    `S::merge(target, decoded)` folds it in under the target's
//               lock (`S::lock(target)`, else the target's `lock` member,
//               else none); a merge that returns a failing code ends the
//               loop; no merge step: nothing is merged
// Nothing of a refused reply is merged; what earlier replies merged stays.
// With `S::keep_going` (kept_failure::first or ::last) a refusal does not end
// the loop: it is kept (the first, or the last one), the loop goes on with
// the next reply and returns the kept refusal at the end.
// Once the call's deadline has passed (network/call_deadline.hpp: the
// consume steps of event-loop threads run under it too) the loop ends with
// the time-out before the next reply, and after a read that the deadline
// cut short (a decoder that counts its rows on a deadline_check returns
// network::call_timeout_error()), without logging it as a bad entry; steps
// with `S::ends_at_deadline = false` read every reply whatever the time.
// `S::check_replies(state, replies)`, when present, sees the node's whole
// list before step 1 and may refuse it: then no reply is consumed at all.
// `S::node_lock(state)`, when present, is held over the whole node's list
// (check_replies included); merges then take no lock of their own.
//
// Position-aware steps read the request a reply answers: `S::target(state,
// reply, place)`, `S::merge(target, decoded, place)`, `S::check_replies(state,
// batch, replies)` and `S::checks_position` need the node's batch, given to
// `consume_node_replies<S>(state, batch, replies)`.
//
// Steps `S`:
//   state_type                 the operation's state, shared by every node
//   decoded                    what one reply's content reads into
//   target_type (optional)     with `target`; default: state_type&
// A new read writes its steps (at least `read` and `merge`) and runs the
// batch with `reply_policy<its steps>`; a consumer function that tests call
// directly runs `consume_node_replies<its steps>` and its batch
// `consumer_policy<&that function>`.
//
// Threads: the consume steps of several nodes run at once on event-loop
// threads; reading happens before the lock, so decoding never waits for
// another node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/system/error_code.hpp>
#include <oneapi/tbb/queuing_mutex.h>

#include "zdr/chord/carrier_batch.hpp"
#include "zdr/chord/chord_carrier_reply.hpp"
#include "zdr/client/node_trace.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

class handle;

using reply_error = boost::system::error_code;
using reply_span = std::span<const chord::chord_carrier_reply>;

// A node's batch as the loop sees it: reply i answers request i (and name
// i, when the batch has names).
struct batch_positions {
    std::span<const chord::chord_carrier_request> requests;
    std::span<const std::string> names;

    batch_positions(std::span<const chord::chord_carrier_request> r, std::span<const std::string> n = {}) noexcept
        : requests{r}, names{n}
    {}
    batch_positions(const chord::carrier_batch& batch) noexcept : requests{batch.requests}, names{batch.names} {}
};

// Where a reply stands in its node's batch, for position-aware steps.
struct reply_place {
    const batch_positions& batch;
    std::size_t position = 0;

    [[nodiscard]] const chord::chord_carrier_request& request() const noexcept { return batch.requests[position]; }
    [[nodiscard]] const std::string& name() const noexcept { return batch.names[position]; }
};

// The target of a reply whose client id names a slot of the state's.
template <class State>
struct state_slot {
    State* state = nullptr;
    std::size_t slot = 0;
};

// Which refusal a loop that keeps going returns.
enum class kept_failure { first, last };

// Chord error 4, "unexpected reply from the remote node": the code of a reply
// that does not echo the index of the request at its position.
[[nodiscard]] reply_error misplaced_reply() noexcept;

namespace reply_loop_detail {

// "could not deserialize entry: {}".
void log_entry_failure(const reply_error& ec) noexcept;
// "index out of range while {what}: {id}/{count}".
void log_unknown_client_id(std::string_view what, std::uint64_t id, std::size_t count) noexcept;

template <class S>
struct target_of {
    using type = typename S::state_type&;
};
template <class S>
requires requires { typename S::target_type; }
struct target_of<S> {
    using type = typename S::target_type;
};

template <class S>
concept checks_position = requires
{
    requires S::checks_position;
};
template <class S>
concept target_first = requires
{
    requires S::target_first;
};
template <class S>
concept keeps_going = requires
{
    S::keep_going;
};
template <class S>
concept ends_at_deadline = !requires
{
    requires !S::ends_at_deadline;
};
template <class S>
concept holds_node_lock = requires(typename S::state_type& s)
{
    S::node_lock(s);
};

// Steps that need the node's batch to run.
template <class S>
concept position_aware = checks_position<S> ||
    requires(typename S::state_type& s, const chord::chord_carrier_reply& r, const reply_place& p)
{
    S::target(s, r, p);
} || requires(typename target_of<S>::type& t, typename S::decoded& d, const reply_place& p)
{
    S::merge(t, d, p);
} || requires(typename S::state_type& s, const batch_positions& b, reply_span r) { S::check_replies(s, b, r); };

template <class S>
[[nodiscard]] typename target_of<S>::type find_target(typename S::state_type& state,
                                                      const chord::chord_carrier_reply& reply, const reply_place& place,
                                                      reply_error& refused)
{
    if constexpr (requires { typename S::target_type; }) {
        auto found = [&] {
            if constexpr (requires { S::target(state, reply, place); })
                return S::target(state, reply, place);
            else
                return S::target(state, reply);
        }();
        if (!found) {
            refused = found.error();
            return typename S::target_type{};
        }
        return *found;
    } else {
        return state;
    }
}

template <class M>
[[nodiscard]] auto hold(M& m)
{
    if constexpr (std::is_same_v<M, tbb::queuing_mutex>)
        return tbb::queuing_mutex::scoped_lock{m};
    else
        return std::lock_guard<M>{m};
}

template <class S, class T>
[[nodiscard]] reply_error merge_under_lock(T& target, typename S::decoded& decoded, const reply_place& place)
{
    const auto merge = [&]() -> reply_error {
        if constexpr (requires { S::merge(target, decoded, place); }) {
            if constexpr (std::is_void_v<decltype(S::merge(target, decoded, place))>) {
                S::merge(target, decoded, place);
                return {};
            } else {
                return S::merge(target, decoded, place);
            }
        } else if constexpr (std::is_void_v<decltype(S::merge(target, decoded))>) {
            S::merge(target, decoded);
            return {};
        } else {
            return S::merge(target, decoded);
        }
    };
    if constexpr (holds_node_lock<S>) {
        return merge(); // the node's lock is held already
    } else if constexpr (requires { S::lock(target); }) {
        const auto guard = hold(S::lock(target));
        return merge();
    } else if constexpr (requires { target.lock; }) {
        const auto guard = hold(target.lock);
        return merge();
    } else {
        return merge();
    }
}

// What became of one reply: the loop goes on, or the reply was refused (the
// loop ends with the code, unless it keeps going), or the loop ends whatever
// the steps (the call's deadline).
struct reply_step {
    enum class verdict { next, refused, ends };
    verdict then = verdict::next;
    reply_error ec;

    [[nodiscard]] static reply_step refuse(reply_error e) noexcept { return {verdict::refused, e}; }
};

// Steps 5 and 6 for a reply whose target is found.
template <class S, class T>
[[nodiscard]] reply_step read_and_merge(T& target, const chord::chord_carrier_reply& reply, const reply_place& place)
{
    typename S::decoded decoded{};
    // A step the loop cannot call would be passed over without a word.
    static_assert(
        !requires { &S::read; } || requires(serialization::input_span & in) { S::read(target, in, decoded); },
        "S::read does not take (target, input, decoded)");
    static_assert(
        !requires { &S::merge; } || requires { S::merge(target, decoded, place); } ||
            requires { S::merge(target, decoded); },
        "S::merge does not take (target, decoded[, place])");
    if (reply.result.error.failed()) {
        if constexpr (requires { S::failed_into(target, reply, decoded); }) S::failed_into(target, reply, decoded);
    } else if constexpr (
        requires { S::read_reply(target, reply, decoded); } ||
        requires(serialization::input_span & in) { S::read(target, in, decoded); }) {
        const reply_error ec = [&] {
            if constexpr (requires { S::read_reply(target, reply, decoded); }) {
                return S::read_reply(target, reply, decoded);
            } else {
                serialization::input_span in{reply.result.content.bytes()};
                return S::read(target, in, decoded);
            }
        }();
        if (ec) {
            if (ec == network::call_timeout_error()) return {reply_step::verdict::ends, ec};
            if constexpr (requires { S::log_read_failure(ec); })
                S::log_read_failure(ec);
            else
                log_entry_failure(ec);
            return reply_step::refuse(ec);
        }
        if constexpr (requires { S::check(target, decoded); })
            if (reply_error e = S::check(target, decoded)) return reply_step::refuse(e);
    }
    if constexpr (
        requires { S::merge(target, decoded, place); } || requires { S::merge(target, decoded); })
        if (reply_error ec = merge_under_lock<S>(target, decoded, place)) return reply_step::refuse(ec);
    return {};
}

// Step 3 without failed_into: a failed reply passed over, or refused.
template <class S>
[[nodiscard]] reply_step failure_step(typename S::state_type& state, const chord::chord_carrier_reply& reply)
{
    if constexpr (requires { S::failed(state, reply); }) {
        const std::optional<reply_error> ends = S::failed(state, reply);
        if (!ends) return {};
        return reply_step::refuse(*ends);
    } else {
        return reply_step::refuse(reply.result.error);
    }
}

// Steps 1 to 6 of one reply.
template <class S>
[[nodiscard]] reply_step consume_reply(typename S::state_type& state, const chord::chord_carrier_reply& reply,
                                       const reply_place& place)
{
    constexpr bool failures_go_on = requires(typename target_of<S>::type & t, typename S::decoded & d)
    {
        S::failed_into(t, reply, d);
    };
    if constexpr (checks_position<S>)
        if (place.position >= place.batch.requests.size() || reply.index != place.request().index)
            return reply_step::refuse(misplaced_reply());
    if constexpr (requires { state.trace; })
        if (state.trace) trace_node_record(*state.trace, reply.result);
    if constexpr (!target_first<S> && !failures_go_on)
        if (reply.result.error.failed()) return failure_step<S>(state, reply);
    reply_error refused;
    auto&& target = find_target<S>(state, reply, place, refused);
    if (refused) return reply_step::refuse(refused);
    if constexpr (target_first<S> && !failures_go_on)
        if (reply.result.error.failed()) return failure_step<S>(state, reply);
    return read_and_merge<S>(target, reply, place);
}

template <class S>
[[nodiscard]] reply_error consume_in_order(typename S::state_type& state, const batch_positions& batch,
                                           reply_span replies)
{
    if constexpr (requires { S::check_replies(state, batch, replies); }) {
        if (reply_error ec = S::check_replies(state, batch, replies)) return ec;
    } else if constexpr (requires { S::check_replies(state, replies); }) {
        if (reply_error ec = S::check_replies(state, replies)) return ec;
    }
    reply_error kept;
    bool refused = false;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        if constexpr (ends_at_deadline<S>)
            if (network::call_deadline_passed()) return network::call_timeout_error();
        const reply_step step = consume_reply<S>(state, replies[i], reply_place{batch, i});
        if (step.then == reply_step::verdict::next) continue;
        if (step.then == reply_step::verdict::ends) return step.ec;
        if constexpr (!keeps_going<S>) {
            return step.ec;
        } else if (S::keep_going == kept_failure::last || !refused) {
            kept = step.ec;
            refused = true;
        }
    }
    return kept;
}

template <class S>
[[nodiscard]] reply_error consume_batch(typename S::state_type& state, const batch_positions& batch, reply_span replies)
{
    if constexpr (holds_node_lock<S>) {
        const auto guard = hold(S::node_lock(state));
        return consume_in_order<S>(state, batch, replies);
    } else {
        return consume_in_order<S>(state, batch, replies);
    }
}

} // namespace reply_loop_detail

// The loop over a node's replies to `batch`, for steps that read the
// requests the replies answer.
template <class S>
[[nodiscard]] reply_error consume_node_replies(typename S::state_type& state, const batch_positions& batch,
                                               reply_span replies)
{
    return reply_loop_detail::consume_batch<S>(state, batch, replies);
}

template <class S>
[[nodiscard]] reply_error consume_node_replies(typename S::state_type& state, reply_span replies)
{
    static_assert(!reply_loop_detail::position_aware<S>, "these steps read the node's batch: pass it");
    const batch_positions none{std::span<const chord::chord_carrier_request>{}};
    return reply_loop_detail::consume_batch<S>(state, none, replies);
}

// The count of the elements that follow in a reply, refused (serialization
// error 2) when it exceeds ten times the bytes that remain: a peer's count is
// checked before anything is allocated for it.
[[nodiscard]] inline reply_error read_bounded_count(serialization::input_span& in, std::uint64_t& count) noexcept
{
    if (reply_error ec = serialization::read_varint64(in, count)) return ec;
    if (serialization::count_exceeds_input(count, in.size)) return serialization::error::unexpected_eof;
    return {};
}

// The failure rule of the reads that ask every node about a table: a node
// that holds nothing of it answers "the entry was not found" (kernel or
// persistence), and that reply is passed over; any other failure ends the
// loop.
[[nodiscard]] std::optional<reply_error> pass_over_missing_entries(const chord::chord_carrier_reply& reply);

// Kernel error 6, "unexpected value": the code of a refused client id.
[[nodiscard]] reply_error unknown_client_id() noexcept;

// The target a reply's client id names in `targets` (a map from client id
// to target); an id without one logs "index out of range while {what}:
// {id}/{count}" and is kernel error 6.
template <class Map>
[[nodiscard]] std::expected<typename Map::mapped_type, reply_error>
client_id_target(const Map& targets, const chord::chord_carrier_reply& reply, std::string_view what, std::size_t count)
{
    const auto found = targets.find(reply.index);
    if (found == targets.end()) {
        reply_loop_detail::log_unknown_client_id(what, reply.index, count);
        return std::unexpected{unknown_client_id()};
    }
    return found->second;
}

// The outcome of a batch whose replies went through the loop, as the
// engine's result code: the routing layer's error code (a node's transport
// failure or reply check, or the loop's refusal) mapped here and only here,
// with `origin` counting a fault the code does not place (the local system,
// unless the read says otherwise); a failure of connection origin empties
// the handle's cached ring.
[[nodiscard]] zdr_error_t batch_result(handle& h, const reply_error& ec,
                                       std::uint32_t origin = zdr_e_origin_system_local);

// The completion policy of a batched request whose node replies go through
// the loop with steps `S`.
template <class S>
struct reply_policy {
    using state_type = typename S::state_type;
    // Idempotent unless the steps say otherwise (a write is never sent twice).
    static constexpr bool idempotent = [] {
        if constexpr (requires { S::idempotent; })
            return S::idempotent;
        else
            return true;
    }();
    // The run's choices (node_batches.hpp) as the steps make them.
    static constexpr bool sends_one_node_itself = requires { requires S::sends_one_node_itself; };
    static constexpr bool sends_batches_once = requires { requires S::sends_batches_once; };
    static constexpr bool starts_sends_apart = requires { requires S::starts_sends_apart; };
    static constexpr bool looks_at_replies_first = requires { requires S::looks_at_replies_first; };

    static void look_at_replies(state_type& state,
                                std::span<const chord::carrier_replies* const> replies) requires looks_at_replies_first
    {
        S::look_at_replies(state, replies);
    }

    [[nodiscard]] static reply_error consume(state_type& state, const chord::carrier_batch& batch,
                                             const chord::carrier_replies& replies)
    {
        if constexpr (reply_loop_detail::position_aware<S>)
            return consume_node_replies<S>(state, batch, replies);
        else
            return consume_node_replies<S>(state, replies);
    }
};

// The completion policy of a batched request whose node replies go to the
// consumer `Consume(state, replies)`, itself a set of steps over the loop.
template <auto Consume>
struct consumer_policy;

template <class State, reply_error (*Consume)(State&, reply_span)>
struct consumer_policy<Consume> {
    using state_type = State;
    static constexpr bool idempotent = true;
    [[nodiscard]] static reply_error consume(state_type& state, const chord::carrier_batch&,
                                             const chord::carrier_replies& replies)
    {
        return Consume(state, replies);
    }
};

} // namespace zdr::client
