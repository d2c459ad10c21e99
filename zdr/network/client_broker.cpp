/*
 * Ties one event loop to two client pools and starts and stops them as a single service. Both
 * pools are built with the same loop, time-out, limits, keys and clock, so they differ only in
 * name and in the clients they hold. A client taken from either pool does its network work on that
 * shared loop, which is why starting means running the loop and stopping begins with it.
 */
#include "zdr/network/client_broker.hpp"

namespace zdr::network {

client_broker::client_broker(std::int64_t timeout_ms, std::uint64_t soft_limit, std::uint64_t thread_count,
                             std::uint8_t body_mode, std::uint64_t max_input_size, std::uint64_t second_limit,
                             const security_context& security, const std::vector<std::uint8_t>& cluster_public_key,
                             wait_clock& clock)
    : service{"clients broker"},
      loop_{"clibroker", thread_count},
      sync_{"sync",         loop_,        timeout_ms, soft_limit >> 1,    body_mode,
            max_input_size, second_limit, security,   cluster_public_key, clock},
      async_{"async",        loop_,        timeout_ms, soft_limit >> 1,    body_mode,
             max_input_size, second_limit, security,   cluster_public_key, clock}
{}

// Stopped here because on_stop no longer resolves to this class once the base destructor runs.
client_broker::~client_broker() { stop(); }

std::shared_ptr<client::client> client_broker::get_async_client(const tcp_endpoint& endpoint, const char* context,
                                                                error_code& ec)
{
    return async_.get_client(endpoint, context, ec);
}

void client_broker::on_start(boost::system::error_code& ec) { ec = loop_.run(); }

void client_broker::on_stop()
{
    // The loop goes first: completions queued on it use the pools through plain pointers.
    loop_.stop();
    async_.clear();
    sync_.clear();
}

} // namespace zdr::network
