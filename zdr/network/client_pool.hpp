// zdr::network::client_pool: the network clients of one context ("sync" or
// "async") of a clients broker, per endpoint.
//
// Per endpoint the pool keeps a set of free clients and a set of busy ones
// and allows `limit` busy clients (the pool's per-endpoint limit when the
// endpoint was first used; later changes reach only endpoints used after
// them). get_client takes a free client, or creates one (unconnected: it
// connects on its first request), or waits in 10 ms steps, holding no lock,
// until a client comes back or the pool's time-out has passed (then "timed
// out"). Waiters are not queued: whoever looks first after a return takes
// the client.
//
// Only a caller that holds no client waits. A thread that holds a client of
// any pool (handed to it and not yet given back or dropped) and asks for
// another is handed one at once, above the limit when need be: a request
// often holds one connection while it makes another request (a timestamp
// request written ahead of the reads, the nodes of a round written before
// their replies are read), and if such callers waited for each other's
// connections, every one of them would wait until its time-out. A thread of
// the pool's event loop never waits either: the clients it would wait for
// come back on those threads. The callers that hold none, each at most
// `limit` busy clients, make the busy clients of an endpoint at most `limit`
// plus what holders asked for on top of theirs. At most `limit` free clients
// are kept per endpoint; one given back beyond them is let go.
//
// The clients of one endpoint share one receive pool (receive_pool.hpp):
// which of them carries the next large reply does not decide whether it
// lands in memory that is already there.
//
// A client handed out is busy until return_client (the request went well:
// it becomes free) or drop_client (it failed: the pool forgets it and it
// closes with its last holder); either ends the hold of the thread it was
// handed to, whichever thread gives it back. clear() forgets every endpoint
// and ends every hold; clients in use stay with their holders, and giving
// them back later does nothing.
//
// warm_client opens a connection before any request needs it (a handle's
// connect does so for every node of its ring): only while the endpoint has
// no free client and fewer busy ones than `limit`, so it never adds a client
// above the limit and never waits. The client is busy while it connects, in
// the calling thread's holds (callers are event-loop threads, which never
// wait anyway), and becomes free once connected; a failed connection is
// dropped, and the endpoint's first request makes its own as before. The
// caller may be told once the opening settled (its client free, or
// forgotten), on a loop thread, or at once when nothing was opened; it is
// told holding no lock of the pool.
//
// All operations may be called from any thread; work on one endpoint is
// serialised, different endpoints proceed in parallel.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "zdr/network/client.hpp"
#include "zdr/network/event_loop.hpp"
#include "zdr/network/receive_pool.hpp"
#include "zdr/network/security_context.hpp"
#include "zdr/network/wait_clock.hpp"

namespace zdr::network {

inline constexpr std::int64_t default_timeout_ms = 300000;
inline constexpr std::uint64_t default_soft_limit = 16;
inline constexpr std::chrono::milliseconds client_wait_step{10};

// The hash of endpoints in the pools' maps.
struct endpoint_hash {
    [[nodiscard]] std::size_t operator()(const tcp_endpoint& endpoint) const noexcept;
};

class client_pool {
public:
    using client_ptr = std::shared_ptr<client::client>;

    client_pool(const char* name, event_loop& loop, std::int64_t timeout_ms, std::uint64_t per_endpoint_limit,
                std::uint8_t body_mode, std::uint64_t max_input_size, std::uint64_t second_limit,
                const security_context& security, const std::vector<std::uint8_t>& cluster_public_key,
                wait_clock& clock = steady_wait_clock());
    ~client_pool();
    client_pool(const client_pool&) = delete;
    client_pool& operator=(const client_pool&) = delete;

    // Empty with invalid argument for an unspecified address or port 0;
    // empty with timed out when no client came within the time-out (only a
    // caller that holds no client and is no thread of the event loop waits).
    // `ec` is written only on failure.
    [[nodiscard]] client_ptr get_client(const tcp_endpoint& endpoint, const char* context, error_code& ec);
    void return_client(const client_ptr& c);
    void drop_client(const client_ptr& c);
    void clear();
    // Starts connecting one client to `endpoint` for later requests, unless
    // the endpoint has a free client or is at its limit (see above).
    // `settled` (when given) runs once the connection is open or failed, or
    // at once when none is started (see above).
    void warm_client(const tcp_endpoint& endpoint, const char* context, std::function<void()> settled = {});

    [[nodiscard]] const char* name() const noexcept { return name_; }
    [[nodiscard]] std::int64_t timeout() const noexcept { return timeout_ms_.load(); }
    void set_timeout(std::int64_t ms) noexcept { timeout_ms_.store(ms); }
    [[nodiscard]] std::uint64_t per_endpoint_limit() const noexcept { return limit_.load(); }
    void set_per_endpoint_limit(std::uint64_t n) noexcept { limit_.store(n); }
    [[nodiscard]] std::uint8_t body_mode() const noexcept { return body_mode_.load(); }
    void set_body_mode(std::uint8_t mode) noexcept { body_mode_.store(mode); }
    [[nodiscard]] std::uint8_t sealing() const noexcept { return sealing_.load(); }
    void set_sealing(std::uint8_t flag) noexcept { sealing_.store(flag); }
    [[nodiscard]] std::uint64_t max_input_size() const noexcept { return max_input_size_.load(); }
    void set_max_input_size(std::uint64_t n) noexcept { max_input_size_.store(n); }
    [[nodiscard]] std::uint64_t second_limit() const noexcept { return second_limit_.load(); }

    struct endpoint_counts {
        std::size_t free = 0;
        std::size_t busy = 0;
        std::uint64_t limit = 0;
    };
    // The endpoint's clients (zeros when the pool has no entry for it).
    [[nodiscard]] endpoint_counts counts(const tcp_endpoint& endpoint) const;
    // The clients of any pool handed to the calling thread and not given back
    // or dropped yet.
    [[nodiscard]] static std::size_t held_by_this_thread();
    // Clients created so far (counted only while debug logging is on).
    [[nodiscard]] std::uint32_t creation_count() const noexcept { return creations_.load(); }

private:
    struct thread_holds;
    // One busy client counted among the clients its thread holds, for as
    // long as it is busy (the count is the thread's, wherever the client is
    // given back).
    class hold {
    public:
        hold();
        hold(hold&& other) noexcept;
        hold& operator=(hold&&) = delete;
        hold(const hold&) = delete;
        ~hold();

    private:
        std::shared_ptr<thread_holds> holds_;
    };

    struct endpoint_clients {
        explicit endpoint_clients(const tcp_endpoint& e, std::uint64_t l) : endpoint{e}, limit{l} {}
        const tcp_endpoint endpoint;
        std::mutex lock;
        std::unordered_set<client_ptr> free;
        std::unordered_map<client_ptr, hold> busy;
        const std::uint64_t limit;
        // The kept receive storage of every client of the endpoint: a reply
        // lands in pages an earlier reply left, on whichever client.
        const std::shared_ptr<receive_pool> received = receive_pool::make(receive_pool::endpoint_keep_count);
    };
    using entry_ptr = std::shared_ptr<endpoint_clients>;

    [[nodiscard]] entry_ptr find(const tcp_endpoint& endpoint) const;
    // The endpoint's entry, made (for the current limit) when absent.
    [[nodiscard]] entry_ptr find_or_make(const tcp_endpoint& endpoint);
    // Under the entry's lock: a free client or a new one, below the limit
    // unless `pass` (the caller may not wait); none at the limit.
    [[nodiscard]] client_ptr take_or_create(endpoint_clients& entry, const char* context, bool pass, bool& created);
    // Whether the calling thread may not wait for a client.
    [[nodiscard]] bool caller_may_not_wait() const;
    [[nodiscard]] client_ptr create_client(const tcp_endpoint& endpoint, const char* context);
    void count_creation(const tcp_endpoint& endpoint, const char* context);

    const char* const name_;
    event_loop& loop_;
    std::atomic<std::int64_t> timeout_ms_;
    std::atomic<std::uint64_t> limit_;
    std::atomic<std::uint8_t> body_mode_;
    std::atomic<std::uint8_t> sealing_{0};
    std::atomic<std::uint64_t> max_input_size_;
    std::atomic<std::uint64_t> second_limit_;
    const security_context& security_;
    const std::vector<std::uint8_t>& cluster_public_key_;
    wait_clock& clock_;

    mutable std::shared_mutex map_lock_;
    std::unordered_map<tcp_endpoint, entry_ptr, endpoint_hash> map_;
    std::atomic<std::uint32_t> creations_{0};
    std::mutex counters_lock_;
    std::unordered_map<const char*, std::uint64_t> context_counters_; // keyed by the text's address
};

} // namespace zdr::network
