// The one loop over a node's carrier replies. Every distributed read folds
// its replies through it; what differs between the reads is a set of steps
// `S` (the read's policy), never the loop.
//
// For each reply of the node, in order:
//   1. trace    the answering node is recorded in the state's node trace
//               (`state.trace`, null: not traced)
//   2. failure  a reply that carries an error ends the loop with that error.
//               `S::failed(state, reply)` may decide otherwise: it returns
//               the code that ends the loop (success included), or nothing
//               to pass over the reply
//   3. target   what the reply is folded into: the state itself, or the
//               target its client id names (`S::target(state, reply)`, a
//               `std::expected<S::target_type, error_code>`); a refused id
//               ends the loop with the code given
//   4. read     the content is read outside any lock (`S::read(target,
//               input, decoded)`); a failure is logged ("could not
//               deserialize entry: {}", or `S::log_read_failure(ec)`) and
//               ends the loop; `S::check(target, decoded)`, also outside the
//               lock, may refuse what was read and end the loop
//   5. merge    `S::merge(target, decoded)` folds it in under the target's
//               lock (`S::lock(target)`, else the target's `lock` member,
//               else none); a merge that returns a failing code ends the loop
// Nothing of a refused reply is merged; what earlier replies merged stays.
// Once the call's deadline has passed (network/call_deadline.hpp: the
// consume steps of event-loop threads run under it too) the loop ends with
// the time-out before the next reply, and after a read that the deadline
// cut short (a decoder that counts its rows on a deadline_check returns
// network::call_timeout_error()), without logging it as a bad entry.
// `S::check_replies(state, replies)`, when present, sees the node's whole
// list before step 1 and may refuse it: then no reply is consumed at all.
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
[[nodiscard]] typename target_of<S>::type find_target(typename S::state_type& state,
                                                      const chord::chord_carrier_reply& reply, reply_error& refused)
{
    if constexpr (requires { typename S::target_type; }) {
        auto found = S::target(state, reply);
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
[[nodiscard]] reply_error merge_under_lock(T& target, typename S::decoded& decoded)
{
    const auto merge = [&]() -> reply_error {
        if constexpr (std::is_void_v<decltype(S::merge(target, decoded))>) {
            S::merge(target, decoded);
            return {};
        } else {
            return S::merge(target, decoded);
        }
    };
    if constexpr (requires { S::lock(target); }) {
        const auto guard = hold(S::lock(target));
        return merge();
    } else if constexpr (requires { target.lock; }) {
        const auto guard = hold(target.lock);
        return merge();
    } else {
        return merge();
    }
}

} // namespace reply_loop_detail

template <class S>
[[nodiscard]] reply_error consume_node_replies(typename S::state_type& state, reply_span replies)
{
    using namespace reply_loop_detail;
    if constexpr (requires { S::check_replies(state, replies); })
        if (reply_error ec = S::check_replies(state, replies)) return ec;
    for (const chord::chord_carrier_reply& reply : replies) {
        if (network::call_deadline_passed()) return network::call_timeout_error();
        if (state.trace) trace_node_record(*state.trace, reply.result);
        if (reply.result.error.failed()) {
            if constexpr (requires { S::failed(state, reply); }) {
                const std::optional<reply_error> ends = S::failed(state, reply);
                if (!ends) continue;
                return *ends;
            } else {
                return reply.result.error;
            }
        }
        reply_error refused;
        auto&& target = find_target<S>(state, reply, refused);
        if (refused) return refused;
        typename S::decoded decoded{};
        serialization::input_span in{reply.result.content.bytes()};
        if (reply_error ec = S::read(target, in, decoded)) {
            if (ec == network::call_timeout_error()) return ec;
            if constexpr (requires { S::log_read_failure(ec); })
                S::log_read_failure(ec);
            else
                log_entry_failure(ec);
            return ec;
        }
        if constexpr (requires { S::check(target, decoded); })
            if (reply_error ec = S::check(target, decoded)) return ec;
        if (reply_error ec = merge_under_lock<S>(target, decoded)) return ec;
    }
    return {};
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
    static constexpr bool idempotent = true;
    [[nodiscard]] static reply_error consume(state_type& state, const chord::carrier_batch&,
                                             const chord::carrier_replies& replies)
    {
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
