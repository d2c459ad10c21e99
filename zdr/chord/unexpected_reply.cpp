/*
 * Turns a reply that no caller expected into a log line and an error pair.
 */
#include "zdr/chord/unexpected_reply.hpp"

#include <string>
#include <string_view>

#include "zdr/log/log.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::chord {

using log::level;
using log::detail::log_message;

std::pair<error_code, zdr_error_t> report_unexpected_carrier_result(const protocol::result& result)
{
    const std::string message = result.error.message();
    log_message(level::error, "got an unexpected result from a carrier request. Error: {}, Value: {}, Content size: {}",
                message, result.value, result.content.size());
    // The node's own error is passed on when it has one. A result without an error is still the
    // wrong reply, so it falls through to unexpected_reply and the pair never reads as success.
    if (result.error) return {result.error, zdr::to_api_error(result.error, zdr_e_origin_system_remote)};
    return {make_error_code(error::unexpected_reply), zdr_e_invalid_reply};
}

std::pair<error_code, zdr_error_t> unexpected_reply_error(const chord_message& message)
{
    // Tested first because, unlike the other alternatives, a result can carry an error of its own.
    if (const auto* r = std::get_if<protocol::result>(&message)) return report_unexpected_carrier_result(*r);
    const std::string_view name = name_of_alternative(message);
    log_message(level::error, "got an unexpected {} message", name);
    return {make_error_code(error::unexpected_reply), zdr_e_invalid_reply};
}

} // namespace zdr::chord
