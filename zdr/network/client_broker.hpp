// zdr::network::client_broker: the handle's owner of what carries requests
// to the nodes: the event loop "clibroker" and the client pools "sync" and
// "async". It is the service "clients broker"; running it runs the event
// loop, stopping it stops the loop and clears both pools.
//
// Each pool gets half the per-address soft limit (16 gives 8 per pool, 5
// gives 2). Locks: the broker's service lock is taken before the event
// loop's; the pools take no broker lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zdr/log/service.hpp"
#include "zdr/network/client_pool.hpp"
#include "zdr/network/event_loop.hpp"
#include "zdr/network/security_context.hpp"
#include "zdr/network/wait_clock.hpp"

namespace zdr::network {

inline constexpr std::uint64_t default_max_input = 268435456;

class client_broker final : public util::service {
public:
    client_broker(std::int64_t timeout_ms, std::uint64_t soft_limit, std::uint64_t thread_count, std::uint8_t body_mode,
                  std::uint64_t max_input_size, std::uint64_t second_limit, const security_context& security,
                  const std::vector<std::uint8_t>& cluster_public_key, wait_clock& clock = steady_wait_clock());
    ~client_broker() override;

    [[nodiscard]] std::shared_ptr<client::client> get_async_client(const tcp_endpoint& endpoint, const char* context,
                                                                   error_code& ec);

    [[nodiscard]] client_pool& sync_pool() noexcept { return sync_; }
    [[nodiscard]] client_pool& async_pool() noexcept { return async_; }
    [[nodiscard]] event_loop& loop() noexcept { return loop_; }

protected:
    void on_start(boost::system::error_code& ec) override;
    void on_stop() override;

private:
    event_loop loop_;
    client_pool sync_;
    client_pool async_;
};

} // namespace zdr::network
