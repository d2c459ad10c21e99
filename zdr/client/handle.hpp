// zdr::client::handle: the client handle behind a zdr_handle_t.
//
// A handle owns what a connection to the cluster needs: the option values,
// the clients broker (one event loop and the "sync" and "async" client
// pools, running from construction), the synchronous requester, the cluster
// state (the ring), the endpoints given to connect, the cluster settings
// refreshed at every connect (replication factor, buffer maximum size,
// profiling), the request context sent with carrier requests, the node visit
// trace, the random states (backoff jitter, node shuffle, replica choice),
// the objects tracker and the last error.
//
// Layout rule: the magic is the first field. A live handle holds 0x0b141337
// there; the destructor writes 0xdeadbeef over it last, so a stale pointer
// fails is_valid().
//
// Extension slots: subsystems keep per-handle state (caches, generators,
// counters) in `extension<T>()`, a T made on first use (from `handle&` when
// T is constructible from it, else by default), the same object for the
// handle's life. Slots are destroyed with the handle, newest first, before
// the broker stops, so an extension's destructor may still send requests
// and must wait for those it started: a completion still in flight when the
// broker stops runs then, after the extensions are gone, and must not refer
// to one. T's constructor may itself ask for other extensions.
//
// Time: every wait of the handle's own (backoff pauses, reply deadlines,
// waits for a pooled client) reads the handle's clock, a
// network::wait_clock given at construction; tests pass one whose sleeps
// only advance its time.
//
// Threads: the option setters are meant for the owning thread before the
// handle is shared (only the time-out, the compression value and the Parquet
// pair are safe against concurrent readers). Everything else may be called
// from any thread; the cluster state and the last error have their own locks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "zdr/chord/messages.hpp"
#include "zdr/client/cluster_state.hpp"
#include "zdr/client/node_trace.hpp"
#include "zdr/client/user_properties.hpp"
#include "zdr/network/client.hpp"
#include "zdr/network/client_broker.hpp"
#include "zdr/network/security_context.hpp"
#include "zdr/network/sync_requester.hpp"
#include "zdr/network/wait_clock.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/objects_tracker.hpp"

namespace date {
class time_zone;
}

namespace zdr::client {

inline constexpr std::uint32_t handle_magic = 0x0b141337u;
inline constexpr std::uint32_t dead_handle_magic = 0xdeadbeefu;

// The Parquet level that stands for the codec's default.
inline constexpr std::int32_t parquet_default_level = static_cast<std::int32_t>(0x80000000u);

// Construction values; the defaults are those of zdr_open.
struct handle_options {
    std::int64_t timeout_ms = 300000;
    std::int32_t compression = 0;
    std::uint64_t max_input_size = 0x10000000;
    std::uint64_t second_limit = 0x10000000;
    std::int64_t reconnect_budget_ms = 0;
    std::uint64_t retry_period_ms = 360000;
    // 0: default_client_max_parallelism().
    std::uint64_t client_max_parallelism = 0;
    std::uint64_t soft_limit = 16;
    // The clock of the handle's waits; null: the steady clock with real sleeps.
    network::wait_clock* clock = nullptr;
};

// The result of a synchronous request: its error and the buffer the decoded
// reply refers to (empty on failure).
using request_result = network::client::request_result;

// Half the hardware threads, at least 1, and no more than the processors of
// the calling thread's CPU affinity mask.
[[nodiscard]] std::uint64_t default_client_max_parallelism() noexcept;
// The largest client parallelism a handle accepts.
inline constexpr std::uint64_t max_client_parallelism = 1024;

// The values of the handle's body compression setting (zdr_compression_t; 2
// is not available).
enum class body_compression : std::int32_t { none = 0, fast = 1, balanced = 3 };

// The values of the handle's Parquet codec setting (zdr_parquet_compression_t).
enum class parquet_codec_setting : std::int32_t { snappy = 0, gzip = 1, brotli = 2, zstandard = 3, lz4 = 4, none = 5 };

// The broker's body mode for a compression setting: 0 -> 1 (none), 1 -> 2
// (LZ4), 3 -> 3 (Zstandard), anything else -> 1.
[[nodiscard]] std::uint8_t body_mode_of_compression(std::int32_t compression) noexcept;

class handle {
public:
    explicit handle(const handle_options& options = {});
    ~handle();
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;

    // Non-null with the live magic.
    [[nodiscard]] static bool is_valid(const handle* h) noexcept;
    [[nodiscard]] std::uint32_t magic() const noexcept { return magic_; }

    // ---- connection (connect and reconnection) ---------------------------

    // Resolves the URI ("zdr://host:port[,host:port]..."), stores its
    // endpoints (also when resolution failed) and reconnects to them.
    [[nodiscard]] zdr_error_t connect(const char* uri);
    // Checks the security settings (credentials and cluster key both set or
    // both unset, else 0xf2000038), bootstraps the ring under the cluster
    // state's lock, then refreshes the replication factor, the buffer
    // maximum size and the profiling setting from the first ring node.
    [[nodiscard]] zdr_error_t reconnect(const endpoint_set& endpoints);
    // Reconnects to the stored endpoints with pauses of s, 2s, 3s ... (s from
    // 50 to 250 ms, drawn once) while the result is a connection-origin code
    // and the reconnect time budget has not passed; a successful reconnect
    // also walks the ring again. 0xd200001b before any connect.
    [[nodiscard]] zdr_error_t reconnect_with_backoff();
    // 0 when the handle holds a ring, else the reconnect to the stored
    // endpoints, else 0xd200001b.
    [[nodiscard]] zdr_error_t ensure_connected();
    // Empties both client pools and the ring: the next operation walks again.
    void reset_cluster_state();

    // ---- requests to one node ----------------------------------------------

    // Sends `request` to the node on the synchronous path ("client request"),
    // decoding the answer into `reply`. A connection failure removes the
    // node's arc from the ring. `idempotent` false: the request is never sent
    // a second time once it may have reached the node (see client_request.hpp).
    [[nodiscard]] request_result send_client_request(const chord::node_info& target,
                                                     const chord::chord_message& request, chord::chord_message& reply,
                                                     bool idempotent = true);
    // An idempotent send_client_request in two halves, so that the calling
    // thread works while the node answers: the request written now, its
    // reply read by finish_client_request under send_client_request's rules.
    // A started request is finished or abandoned (its connection dropped).
    using started_request = network::sync_requester::started_request;
    [[nodiscard]] started_request start_client_request(const chord::node_info& target,
                                                       const chord::chord_message& request);
    [[nodiscard]] request_result finish_client_request(started_request& started, const chord::node_info& target,
                                                       const chord::chord_message& request,
                                                       chord::chord_message& reply);
    void abandon_client_request(started_request& started);
    // The node's arc ("chord ping"); its error with the local origin.
    [[nodiscard]] zdr_error_t ping(const tcp_endpoint& endpoint, chord::arc& out);
    // The responsible node of `key` under the cluster state's exclusive lock:
    // request flag bit 0 asks for any node; `refresh` asks the cluster
    // instead of the ring.
    [[nodiscard]] error_code select_node_for_key(const zdr::id& key, std::uint16_t request_flags, bool refresh,
                                                 chord::node_info& out);
    // Ring snapshot under the cluster state's exclusive lock.
    [[nodiscard]] ring_snapshot refresh_ring(bool force);

    // ---- options ------------------------------------------------------------

    // Below 1000 ms: 0xc2000018; else whole seconds, both pools.
    [[nodiscard]] zdr_error_t set_timeout(std::int64_t ms);
    // Above max_client_parallelism: 0xc2000018; 0xb200002f once the handle
    // holds a ring; 0 selects the default; a new count rebuilds the broker,
    // the requester and the cluster state.
    [[nodiscard]] zdr_error_t set_client_max_parallelism(std::uint64_t count);
    // 2 to 100000: each pool gets n / 2 (at least 1); else 0xc2000018.
    [[nodiscard]] zdr_error_t set_connection_per_address_soft_limit(std::uint64_t n);
    // Above 3: 0xc2000018; negative or 2: 0xf3000011.
    [[nodiscard]] zdr_error_t set_compression(std::int32_t value);
    // 0 to 5 (Snappy, Gzip, Brotli, Zstandard, LZ4, none); else 0xc2000018.
    [[nodiscard]] zdr_error_t set_parquet_compression(std::int32_t type);
    [[nodiscard]] zdr_error_t set_parquet_compression_level(std::int32_t type, std::int32_t level);
    // 0 off, 2 sealed; 1: 0xf3000011; else 0xc2000018.
    [[nodiscard]] zdr_error_t set_encryption(std::int32_t value);
    // "P" + Base64 of 32 bytes; resets the cluster state.
    [[nodiscard]] zdr_error_t set_cluster_public_key(const char* key_text);
    // User name of 1 to 120 bytes and "S" + Base64 of 32 bytes; resets the
    // cluster state.
    [[nodiscard]] zdr_error_t set_user_credentials(const char* user_name, const char* secret_key_text);
    void set_reconnect_budget(std::chrono::milliseconds budget) noexcept { reconnect_budget_ms_ = budget.count(); }

    // ---- readings -------------------------------------------------------------

    // The "sync" pool's time-out.
    [[nodiscard]] std::pair<zdr_error_t, std::int64_t> get_option_value() const noexcept;
    [[nodiscard]] std::pair<zdr_error_t, std::uint64_t> retry_period() const noexcept;
    [[nodiscard]] std::pair<std::int32_t, std::int32_t> parquet_compression() const;
    // 0xc2000018 when the handle has no time zone.
    [[nodiscard]] std::pair<zdr_error_t, const date::time_zone*> time_zone() const noexcept;
    [[nodiscard]] std::int32_t compression() const noexcept { return compression_.load(); }
    [[nodiscard]] std::uint64_t client_max_parallelism() const noexcept { return max_parallelism_; }
    [[nodiscard]] std::uint32_t replication_factor() const noexcept { return replication_factor_.load(); }
    [[nodiscard]] std::uint64_t buffer_max_size() const noexcept { return buffer_max_size_.load(); }
    [[nodiscard]] bool profiling() const noexcept { return profiling_.load(); }
    [[nodiscard]] endpoint_set endpoints() const;
    [[nodiscard]] std::uint64_t max_query_length() const noexcept { return max_query_length_; }
    [[nodiscard]] std::uint64_t chunk_size() const noexcept { return chunk_size_; }
    [[nodiscard]] std::int64_t reconnect_budget_ms() const noexcept { return reconnect_budget_ms_.load(); }

    // ---- members other subsystems use ---------------------------------------

    [[nodiscard]] network::client_broker& broker() noexcept { return *broker_; }
    [[nodiscard]] network::sync_requester& requester() noexcept { return *requester_; }
    [[nodiscard]] cluster_state& cluster() noexcept { return *cluster_; }
    [[nodiscard]] const cluster_state& cluster() const noexcept { return *cluster_; }
    // The executor per-node tasks are posted on (the broker's event loop).
    [[nodiscard]] boost::asio::io_context& io_context() noexcept { return broker_->loop().context(); }
    [[nodiscard]] network::wait_clock& clock() const noexcept { return *clock_; }
    [[nodiscard]] node_trace& trace() noexcept { return trace_; }
    [[nodiscard]] util::objects_tracker& tracker() noexcept { return tracker_; }
    [[nodiscard]] const network::security_context& security() const noexcept { return security_; }
    [[nodiscard]] const std::vector<std::uint8_t>& cluster_public_key() const noexcept { return cluster_public_key_; }

    // The request context (client properties) sent with carrier requests.
    [[nodiscard]] user_properties& properties() noexcept { return properties_; }
    // Copies the request context into `out` (left as it is while disabled).
    void fetch_status(chord::request_context& out);
    // The same, as one context the requests of a call share (empty while
    // disabled).
    [[nodiscard]] chord::shared_request_context shared_status();

    // x <- x * 214013 + 2531011 (mod 2^64) on the node shuffle state; the new state.
    [[nodiscard]] std::uint64_t next_shuffle() noexcept;
    // The next value of the replica-choice generator (minimal standard).
    [[nodiscard]] std::uint64_t next_replica_draw() noexcept;
    // A backoff step of 50 to 250 ms from the jitter state.
    [[nodiscard]] std::chrono::milliseconds draw_backoff_step() noexcept;

    // ---- last error -----------------------------------------------------------

    // Stores the code and "at {context}: {message}", the context being the
    // calling thread's error-context names joined with "."; a success code
    // stores an empty message.
    void set_last_error(zdr_error_t code, std::string_view message);
    [[nodiscard]] std::pair<zdr_error_t, std::string> last_error() const;

    // ---- extension slots -------------------------------------------------------

    template <class T>
    [[nodiscard]] T& extension()
    {
        std::lock_guard guard{extensions_lock_};
        const std::type_index key{typeid(T)};
        if (auto found = extensions_.find(key); found != extensions_.end())
            return *static_cast<T*>(found->second.get());
        std::shared_ptr<T> made;
        if constexpr (std::is_constructible_v<T, handle&>)
            made = std::make_shared<T>(*this);
        else
            made = std::make_shared<T>();
        // T's constructor may have asked for T itself through another extension.
        auto [slot, inserted] = extensions_.emplace(key, made);
        if (inserted) extension_order_.push_back(key);
        return *static_cast<T*>(slot->second.get());
    }

    // Whether the slot of T exists already (made by an earlier extension<T>()).
    template <class T>
    [[nodiscard]] bool has_extension() const
    {
        std::lock_guard guard{extensions_lock_};
        return extensions_.contains(std::type_index{typeid(T)});
    }

private:
    void construct(const handle_options& options);
    void build_transport(std::int64_t timeout_ms, std::uint64_t soft_limit, std::uint8_t body_mode,
                         std::uint64_t max_input_size, std::uint64_t second_limit);
    void destroy_extensions() noexcept;
    // From `node`, the first node of the ring the bootstrap made (none: 0xe3000002).
    [[nodiscard]] zdr_error_t refresh_cluster_settings(const std::optional<chord::node_info>& node);
    // Opens, on the event loop, one connection of each pool to every node of
    // the ring just walked, so that a first statement finds them open; what
    // it returns tells when they are (handle.cpp).
    class opening_ahead;
    std::shared_ptr<opening_ahead> open_ring_connections(std::vector<network::tcp_endpoint> nodes);

    // The magic first: the C API checks it before anything else.
    volatile std::uint32_t magic_ = handle_magic;
    std::uint64_t max_parallelism_;
    network::security_context security_;
    std::vector<std::uint8_t> cluster_public_key_;
    network::wait_clock* clock_;
    std::unique_ptr<network::client_broker> broker_;
    std::unique_ptr<network::sync_requester> requester_;
    std::unique_ptr<cluster_state> cluster_;

    std::atomic<std::int32_t> compression_;
    std::atomic<std::uint8_t> encryption_{0};
    mutable std::mutex options_lock_;
    std::int32_t parquet_type_ = 0;
    std::int32_t parquet_level_ = parquet_default_level;
    std::atomic<std::int64_t> reconnect_budget_ms_;
    std::uint64_t retry_period_ms_;
    std::atomic<std::int64_t> timeout_ms_;

    mutable std::mutex endpoints_lock_;
    endpoint_set endpoints_;
    std::atomic<std::uint32_t> replication_factor_{1};
    std::atomic<std::uint64_t> buffer_max_size_{0};
    std::atomic<bool> profiling_{false};

    std::atomic<std::uint64_t> replica_state_;
    std::atomic<std::uint64_t> shuffle_state_;
    node_trace trace_;
    std::atomic<std::uint64_t> jitter_state_;

    mutable std::mutex last_error_lock_;
    zdr_error_t last_error_code_ = zdr_e_ok;
    std::string last_error_message_;

    std::uint64_t max_query_length_ = 100000;
    std::uint64_t chunk_size_ = 256;
    user_properties properties_;
    // UTC, looked up at the first time_zone() (null when that failed).
    mutable std::once_flag time_zone_found_;
    mutable const date::time_zone* time_zone_ = nullptr;
    util::objects_tracker tracker_;

    mutable std::recursive_mutex extensions_lock_;
    std::map<std::type_index, std::shared_ptr<void>> extensions_;
    std::vector<std::type_index> extension_order_;
};

} // namespace zdr::client
