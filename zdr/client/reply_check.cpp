#include "zdr/client/reply_check.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/errc.hpp>

#include "zdr/client/handle.hpp"
#include "zdr/client/node_trace.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::chord {

using log::level;
using log::detail::log_message;

std::pair<error_code, zdr_error_t> report_unexpected_carrier_result(const protocol::result& result)
{
    const std::string message = result.error.message();
    log_message(level::error, "got an unexpected result from a carrier request. Error: {}, Value: {}, Content size: {}",
                message, result.value, result.content.size());
    if (result.error) return {result.error, zdr::to_api_error(result.error, zdr_e_origin_system_remote)};
    return {make_error_code(error::unexpected_reply), zdr_e_invalid_reply};
}

std::pair<error_code, zdr_error_t> unexpected_reply_error(const chord_message& message)
{
    if (const auto* r = std::get_if<protocol::result>(&message)) return report_unexpected_carrier_result(*r);
    const std::string_view name = name_of_alternative(message);
    log_message(level::error, "got an unexpected {} message", name);
    return {make_error_code(error::unexpected_reply), zdr_e_invalid_reply};
}

} // namespace zdr::chord

namespace zdr::network {

bool is_connection_failure(const boost::system::error_code& ec) noexcept
{
    namespace errc = boost::system::errc;
    if (!ec) return false;
    if (ec.category() == network_category() || ec.category() == protocol::protocol_category()) return true;
    return ec == errc::connection_aborted || ec == errc::connection_refused || ec == errc::connection_reset ||
           ec == errc::host_unreachable;
}

} // namespace zdr::network

namespace zdr::client {

using log::level;
using log::detail::log_message;

boost::system::error_code expect_reply_alternative(handle& h, const chord::chord_message& reply,
                                                   const chord::node_info& target, bool& retry)
{
    if (std::holds_alternative<chord::chord_carrier_reply>(reply)) return {};
    if (const auto* a = std::get_if<chord::arc>(&reply)) {
        h.cluster().upsert_arc(*a);
        retry = true;
        return make_error_code(chord::error::wrong_peer);
    }
    if (const auto* r = std::get_if<protocol::result>(&reply)) {
        trace_node_record(h.trace(), *r);
        if (r->error.failed()) {
            h.cluster().remove_node(target.id);
            retry = r->error == make_error_code(chord::error::wrong_peer);
            return r->error;
        }
        if (!r->content.empty()) {
            log_message(level::error, "unexpected content from remote node {}", target.endpoint);
            h.cluster().remove_node(target.id);
            return make_error_code(chord::error::unexpected_reply);
        }
        return {};
    }
    const std::string_view name = chord::name_of_alternative(reply);
    log_message(level::error, "unexpected answer from {}: {}", target.endpoint, name);
    h.cluster().remove_node(target.id);
    return make_error_code(chord::error::unexpected_reply);
}

} // namespace zdr::client
