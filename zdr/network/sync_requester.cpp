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
    started_request started = start(endpoint, label, request);
    return finish(started, endpoint, request, reply);
}

sync_requester::started_request sync_requester::start(const tcp_endpoint& endpoint, const char* label,
                                                      const chord::chord_message& request)
{
    started_request out;
    out.client = broker_.sync_pool().get_client(endpoint, label, out.error);
    if (!out.client) return out;
    out.was_connected = out.client->connected();
    out.error = out.client->connect();
    if (!out.error) out.error = out.client->send_request(request);
    return out;
}

client::request_result sync_requester::finish(started_request& started, const tcp_endpoint& endpoint,
                                              const chord::chord_message& request, chord::chord_message& reply)
{
    const std::shared_ptr<client::client> c = std::move(started.client);
    if (!c) return {started.error, {}};
    client_pool& pool = broker_.sync_pool();
    client::request_result result;
    if (started.error)
        result.error = started.error;
    else
        result = c->receive_reply(request, reply, true);
    if (result.error && started.was_connected && !is_final_error(result.error) && !call_deadline_passed()) {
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

void sync_requester::abandon(started_request& started)
{
    const std::shared_ptr<client::client> c = std::move(started.client);
    if (!c) return;
    broker_.sync_pool().drop_client(c);
    c->shutdown_socket();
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
