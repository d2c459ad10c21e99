// What every per-node batch path shares once a node has answered, or has not:
// the outcome record, the check that the answer holds one carrier reply per
// request (and what any other answer means), the bounded wait for a batch's
// outcome, and the folding of the nodes' outcomes into the operation's.
//
// The batched run's two paths (the synchronous one of a single-node ring and
// the completions of batch_completion.hpp) share these steps.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include <boost/system/error_code.hpp>

#include "zdr/chord/messages.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

// The outcome of one per-node batch.
struct error_detail {
    boost::system::error_code error;
    zdr_error_t code = zdr_e_ok;
};

[[nodiscard]] inline error_detail detail_of(const boost::system::error_code& ec, std::uint32_t origin) noexcept
{
    if (!ec.failed()) return {};
    return {ec, to_api_error(ec, origin)};
}

// The node's carrier replies when its answer is one vector holding one reply
// per request; null for any other answer.
[[nodiscard]] inline const chord::carrier_replies* batch_replies(const chord::chord_message& reply,
                                                                 std::size_t expected) noexcept
{
    const auto* replies = std::get_if<chord::carrier_replies>(&reply);
    return replies != nullptr && replies->size() == expected ? replies : nullptr;
}

// The outcome of an answer batch_replies refused. `synchronous` selects the
// rules of a batch exchanged on the calling thread:
//   a vector of another length   synchronous: "got a reply count of {} and
//                                expected a count of {}" (error), chord
//                                error 4; else network error 5 (remote
//                                origin)
//   a single carrier reply       none of the batch was answered: its error
//                                (synchronous: reported as an unexpected
//                                carrier result), chord error 4 without one
//   a result record              reported as an unexpected carrier result
//   anything else                chord error 4 (the unexpected-reply report
//                                when not synchronous)
// On the synchronous path a non-vector answer is also logged "error did not
// get a batched carrier reply".
[[nodiscard]] error_detail unexpected_batch_reply(const chord::chord_message& reply, std::size_t expected,
                                                  bool synchronous);

// The first failure in list order, or success.
[[nodiscard]] inline boost::system::error_code
first_failure(std::span<const boost::system::error_code> results) noexcept
{
    for (const boost::system::error_code& ec : results)
        if (ec.failed()) return ec;
    return {};
}

// How long a batch whose connection was closed after its time-out still gets
// to report: as long as the time-out, and at least a second (a closed session
// answers at once; a busy machine may take a moment to run the handler).
[[nodiscard]] inline std::chrono::milliseconds abort_grace(std::chrono::milliseconds timeout) noexcept
{
    return std::max(timeout, std::chrono::milliseconds{1000});
}

// The bounded wait for one batch's outcome: `wait(timeout)`; when the batch
// stays silent, `abort()` closes its connection, so that the request path
// fails it and runs its handler, and `wait(abort_grace(timeout))` follows.
// True when the outcome is ready.
template <class Wait, class Abort>
[[nodiscard]] bool wait_or_abort(Wait&& wait, Abort&& abort, std::chrono::milliseconds timeout)
{
    if (wait(timeout)) return true;
    abort();
    return wait(abort_grace(timeout));
}

} // namespace zdr::client
