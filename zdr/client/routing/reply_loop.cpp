/*
 * Holds the parts of the reply loop that need no template: its logging, its refusal codes and the
 * mapping of a batch's final code.
 */
#include "zdr/client/routing/reply_loop.hpp"

#include "zdr/client/routing/node_batches.hpp"
#include "zdr/log/log.hpp"
#include "zdr/protocol/versioned_reply.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace reply_loop_detail {

void log_entry_failure(const reply_error& ec) noexcept { protocol::detail::log_entry_failure(ec); }

void log_unknown_client_id(std::string_view what, std::uint64_t id, std::size_t count) noexcept
{
    log::detail::log_message(log::level::error, "index out of range while {}: {}/{}", what, id, count);
}

} // namespace reply_loop_detail

std::optional<reply_error> pass_over_missing_entries(const chord::chord_carrier_reply& reply)
{
    // The caller must already know that the reply failed, since a success code returned as a value
    // would end the loop too.
    if (is_entry_not_found(reply.result.error)) return std::nullopt;
    return reply.result.error;
}

reply_error unknown_client_id() noexcept { return make_error_code(kernel::error::unexpected_value); }

reply_error misplaced_reply() noexcept { return make_error_code(chord::error::unexpected_reply); }

zdr_error_t batch_result(handle& h, const reply_error& ec, std::uint32_t origin)
{
    // The mapping comes first because the ring check works on the engine's result code.
    return routing::drop_ring_on_connection_error(h, to_api_error(ec, origin));
}

} // namespace zdr::client
