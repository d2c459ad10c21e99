// The reply loop of the requests that send several tables (or several
// requests per table) to every node in one batch and find each reply's
// target by the request's client id.
//
// For each of one node's replies, in order: the reply is traced; a reply
// that failed with "the entry was not found" (the node holds nothing of that
// table) is skipped and the loop goes on, so that the node's later replies
// still count; any other failure ends the loop with it; a client id without
// a target logs "index out of range while {what}: {id}/{count}" and ends the
// loop with kernel error 6; else `consume(reply, target)` reads the reply,
// and its failure ends the loop.
#pragma once

#include <cstddef>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "zdr/chord/messages.hpp"
#include "zdr/client/node_trace.hpp"
#include "zdr/log/log.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::query {

template <class Targets, class Consume>
[[nodiscard]] boost::system::error_code
consume_tagged_replies(client::node_trace* trace, const chord::carrier_replies& replies, const Targets& targets,
                       std::string_view what, std::size_t count, Consume&& consume)
{
    for (const chord::chord_carrier_reply& reply : replies) {
        if (trace) client::trace_node_record(*trace, reply.result);
        if (reply.result.error.failed()) {
            if (is_entry_not_found(reply.result.error)) continue;
            return reply.result.error;
        }
        const auto target = targets.find(reply.index);
        if (target == targets.end()) {
            log::detail::log_message(log::level::error, "index out of range while {}: {}/{}", what, reply.index, count);
            return make_error_code(kernel::error::unexpected_value);
        }
        if (auto ec = consume(reply, target->second)) return ec;
    }
    return {};
}

} // namespace zdr::query
