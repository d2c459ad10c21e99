// The replies of a batched operation whose records come in the versioned
// envelope (protocol/versioned_reply.hpp), each stored in the slot of its
// request.
#pragma once

#include <cstddef>
#include <expected>
#include <mutex>
#include <utility>
#include <vector>

#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/protocol/versioned_reply.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

// The slots of a batched operation, one per request, indexed by the
// request's internal client id; filled by collect_versioned_replies. Several
// batches of one operation may be collected at once: slot stores lock.
template <typename Record, typename Slot = Record>
struct versioned_reply_collector {
    versioned_reply_collector(std::size_t count, protocol::versioned_record_readers<Record> r)
        : request_count{count}, slots(count), readers{r}
    {}

    std::size_t request_count;
    std::mutex mutex;
    std::vector<Slot> slots;
    protocol::versioned_record_readers<Record> readers;
};

// The steps over the loop of node replies: an internal client id not below
// the request count is logged ("got wrong internal client ID ({}, max =
// {})") and is kernel error 7, before the reply's own failure, which ends
// the loop; the payload is read into a fresh record in the layout its
// version names (a failure is logged and ends the loop) and stored in its
// slot under the collector's lock.
template <typename Record, typename Slot>
struct versioned_slot_steps {
    using state_type = versioned_reply_collector<Record, Slot>;
    using target_type = state_slot<state_type>;
    using decoded = Record;
    static constexpr bool target_first = true;
    // Every reply of the node is read, whatever the time.
    static constexpr bool ends_at_deadline = false;

    [[nodiscard]] static std::expected<target_type, reply_error> target(state_type& c,
                                                                        const chord::chord_carrier_reply& reply)
    {
        if (reply.index >= c.request_count) {
            protocol::detail::log_wrong_client_id(reply.index, c.request_count - 1);
            return std::unexpected{make_error_code(zdr::kernel::error::internal)};
        }
        return target_type{&c, static_cast<std::size_t>(reply.index)};
    }
    [[nodiscard]] static reply_error read(const target_type& t, serialization::input_span& in, decoded& record)
    {
        return protocol::detail::read_versioned(in, record, t.state->readers);
    }
    static std::mutex& lock(const target_type& t) { return t.state->mutex; }
    static void merge(const target_type& t, decoded& record) { t.state->slots[t.slot] = Slot(std::move(record)); }
};

// Each carrier reply in order, stopping at the first failure (the steps
// above).
template <typename Record, typename Slot>
[[nodiscard]] reply_error collect_versioned_replies(versioned_reply_collector<Record, Slot>& collector,
                                                    reply_span replies)
{
    return consume_node_replies<versioned_slot_steps<Record, Slot>>(collector, replies);
}

} // namespace zdr::client
