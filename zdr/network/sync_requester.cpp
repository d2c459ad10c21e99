#include "zdr/network/sync_requester.hpp"

#include <array>

#include "zdr/log/log.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/network/final_error.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::network {

namespace {

using log::level;
using log::detail::log_message;

} // namespace

client::request_result sync_requester::send(const tcp_endpoint& endpoint, const char* label,
                                            const chord::chord_message& request, chord::chord_message& reply)
{
    client_pool& pool = broker_.sync_pool();
    error_code ec;
    auto c = pool.get_client(endpoint, label, ec);
    if (!c) return {ec, {}};

    const bool was_connected = c->connected();
    client::request_result result = c->request(request, reply);
    if (result.error && was_connected && !is_final_error(result.error) && !call_deadline_passed()) {
        // The node may have closed an idle connection: one fresh try, while
        // the call has time left for it.
        c->shutdown_socket();
        result = c->request(request, reply);
    }
    if (result.error) {
        if (!is_operation_aborted(result.error)) {
            const std::string message = result.error.message();
            log_message(level::debug,
                        "client {} (timeout: {}ms) - could not receive response to synchronous request sent to {}: {}",
                        fmt::ptr(c.get()), c->timeout(), endpoint, message);
        }
        pool.drop_client(c);
        c->shutdown_socket();
        return result;
    }
    auto [local, lec] = c->session().local_endpoint();
    if (!lec) {
        std::lock_guard guard{local_lock_};
        local_ = local;
    }
    pool.return_client(c);
    return result;
}

error_code sync_requester::ping(const tcp_endpoint& endpoint, chord::arc& out)
{
    chord::chord_message reply;
    const client::request_result r = send(endpoint, "chord ping", chord::chord_request_ping{}, reply);
    if (r.error) return r.error;
    const auto* a = std::get_if<chord::arc>(&reply);
    if (a == nullptr) return zdr::chord::error::unexpected_reply;
    out = *a;
    return {};
}

std::pair<std::uint64_t, error_code> sync_requester::get_parameter(const chord::node_info& node, std::uint8_t kind)
{
    const std::array<std::uint8_t, 4> payload = {static_cast<std::uint8_t>(parameter_operation & 0xFF),
                                                 static_cast<std::uint8_t>(parameter_operation >> 8), 0, kind};
    chord::chord_carrier_request request;
    request.id = node.id;
    request.index = 0;
    request.flags = 0;
    request.count = 1;
    request.payload_kind = 2;
    request.payload = zdr::slice{payload.data(), payload.size()};

    chord::chord_message reply;
    const client::request_result r = send(node.endpoint, "get replication factor", request, reply);
    if (r.error) return {0, r.error};
    const auto* carrier = std::get_if<chord::chord_carrier_reply>(&reply);
    if (carrier == nullptr) return {0, zdr::chord::error::unexpected_reply};
    if (carrier->result.error) return {0, carrier->result.error};
    return {static_cast<std::uint64_t>(carrier->result.value), {}};
}

error_code sync_requester::get_replication_factor(const chord::node_info& node, std::uint32_t& out)
{
    auto [value, ec] = get_parameter(node, parameter_replication_factor);
    if (ec) return ec;
    std::uint32_t factor = static_cast<std::uint32_t>(value);
    if (factor < 1 || factor > 4) {
        log_message(level::error, "invalid replication factor received {}, setting to 1", factor);
        factor = 1;
    }
    out = factor;
    return {};
}

error_code sync_requester::get_buffer_max_size(const chord::node_info& node, std::uint64_t& out)
{
    auto [value, ec] = get_parameter(node, parameter_buffer_max_size);
    if (ec) return ec;
    out = value;
    return {};
}

error_code sync_requester::get_profiling(const chord::node_info& node, bool& out)
{
    auto [value, ec] = get_parameter(node, parameter_profiling);
    if (ec) return ec;
    out = value != 0;
    return {};
}

tcp_endpoint sync_requester::local_endpoint() const
{
    std::lock_guard guard{local_lock_};
    return local_;
}

} // namespace zdr::network
