#include "zdr/client/handle.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <random>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <date/tz.h>
#include <zstd.h>

#include "zdr/client/client_request.hpp"
#include "zdr/client/reply_check.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/protocol/key_text.hpp"
#include "zdr/sys/error_context.hpp"
#include "zdr/sys/system_info.hpp"
#include "zdr/time/text.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

using log::level;
using log::detail::log_message;

namespace {

zdr_error_t local_code(const error_code& ec) noexcept { return zdr::to_api_error(ec, zdr_e_origin_system_local); }

zdr_error_t remote_code(const error_code& ec) noexcept { return zdr::to_api_error(ec, zdr_e_origin_system_remote); }

// (process id << 32) XOR the nanosecond part of the current time.
std::uint64_t time_seed() noexcept
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto nanos = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now % std::chrono::seconds{1}).count());
    return (static_cast<std::uint64_t>(sys::current_process_id()) << 32) ^ nanos;
}

std::uint64_t replica_seed()
{
    std::random_device device;
    std::uint64_t last = 0;
    for (int i = 0; i < 4; ++i) last = device();
    last %= 2147483647u;
    return last == 0 ? 1 : last;
}

constexpr std::uint64_t lcg_next(std::uint64_t x) noexcept { return x * 214013u + 2531011u; }

// What the Parquet writer can do with each codec (C value 0 to 5: Snappy,
// Gzip, Brotli, Zstandard, LZ4, none).
struct parquet_codec {
    bool levels;
    std::int32_t min_level;
    std::int32_t max_level;
};

parquet_codec parquet_codec_of(std::int32_t type) noexcept
{
    switch (static_cast<parquet_codec_setting>(type)) {
    case parquet_codec_setting::gzip: return {true, 1, 9};
    case parquet_codec_setting::brotli: return {true, 0, 11};
    case parquet_codec_setting::zstandard: return {true, ZSTD_minCLevel(), ZSTD_maxCLevel()};
    case parquet_codec_setting::lz4: return {true, 1, 12};
    default: return {false, 0, 0};
    }
}

} // namespace

std::uint64_t default_client_max_parallelism() noexcept
{
    // Threads beyond the processors the process may run on (its CPU affinity
    // mask, as taskset or a container's cpuset gives it) only take turns with
    // each other: half the machine's threads, but no more than the mask holds.
    const std::uint64_t half = std::max<std::uint64_t>(1, std::thread::hardware_concurrency() / 2);
    return std::clamp<std::uint64_t>(sys::processor_quota(), 1, half);
}

std::uint8_t body_mode_of_compression(std::int32_t compression) noexcept
{
    switch (static_cast<body_compression>(compression)) {
    case body_compression::fast: return network::client::body_mode_lz4;
    case body_compression::balanced: return network::client::body_mode_zstd;
    default: return network::client::body_mode_none;
    }
}

// ------------------------------------------------------------------ life

handle::handle(const handle_options& options)
    : max_parallelism_{options.client_max_parallelism == 0 ? default_client_max_parallelism()
                                                           : options.client_max_parallelism},
      clock_{options.clock != nullptr ? options.clock : &network::steady_wait_clock()},
      compression_{options.compression},
      reconnect_budget_ms_{options.reconnect_budget_ms},
      retry_period_ms_{options.retry_period_ms},
      timeout_ms_{options.timeout_ms},
      replica_state_{replica_seed()},
      shuffle_state_{time_seed()},
      jitter_state_{time_seed()}
{
    try {
        construct(options);
    } catch (...) {
        // Whoever still holds the address sees a dead object.
        api::poison_magic(magic_);
        throw;
    }
}

void handle::construct(const handle_options& options)
{
    security_.user_public_key.reserve(network::channel_key_size);
    security_.user_secret_key.reserve(network::channel_key_size);
    if (auto ec = security_.generate_key_exchange_pair()) throw boost::system::system_error{ec};
    cluster_public_key_.reserve(network::channel_key_size);

    build_transport(options.timeout_ms, options.soft_limit, body_mode_of_compression(options.compression),
                    options.max_input_size, options.second_limit);

    properties_.set_builtin_properties();
    properties_.set_enabled(true);

    if (auto ec = broker_->run()) {
        const std::string message = ec.message();
        log_message(level::panic, "cannot run the clients: {}", message);
    }
}

void handle::build_transport(std::int64_t timeout_ms, std::uint64_t soft_limit, std::uint8_t body_mode,
                             std::uint64_t max_input_size, std::uint64_t second_limit)
{
    broker_ =
        std::make_unique<network::client_broker>(timeout_ms, soft_limit, max_parallelism_, body_mode, max_input_size,
                                                 second_limit, security_, cluster_public_key_, *clock_);
    requester_ = std::make_unique<network::sync_requester>(*broker_);
    cluster_ = std::make_unique<cluster_state>(*requester_);
}

handle::~handle()
{
    // Extensions first, newest first, while the broker still runs: their
    // destructors may still send or wait for requests.
    destroy_extensions();
    // Then what the caller never released, for the same reason: a reader may
    // still have requests in flight on the broker's sockets, which must not
    // outlive its event loop. The tracker's destructor reports them as leaks
    // and destroys them; an empty tracker takes its place.
    std::destroy_at(&tracker_);
    std::construct_at(&tracker_);
    if (broker_) broker_->stop();
    cluster_.reset();
    requester_.reset();
    broker_.reset();
    network::wipe(cluster_public_key_);
    api::poison_magic(magic_);
}

void handle::destroy_extensions() noexcept
{
    for (;;) {
        std::shared_ptr<void> victim;
        {
            std::lock_guard guard{extensions_lock_};
            if (extension_order_.empty()) break;
            const std::type_index key = extension_order_.back();
            extension_order_.pop_back();
            auto found = extensions_.find(key);
            if (found == extensions_.end()) continue;
            victim = std::move(found->second);
            extensions_.erase(found);
        }
        // Destroyed outside the lock: a destructor may ask for another slot.
        victim.reset();
    }
}

bool handle::is_valid(const handle* h) noexcept { return h != nullptr && h->magic_ == handle_magic; }

// ------------------------------------------------------------------ connection

zdr_error_t handle::connect(const char* uri)
{
    if (!is_valid(this)) return zdr_e_invalid_handle;
    // The ring walk may ask every bootstrap address in turn: the time-out
    // bounds the whole connect (an entry point's deadline, when it opened
    // one, holds instead).
    const network::call_deadline deadline{*clock_, std::chrono::milliseconds{timeout_ms_.load()}};
    network::uri_endpoints resolved = network::resolve_uri(uri);
    endpoint_set copy;
    {
        std::lock_guard guard{endpoints_lock_};
        endpoints_ = std::move(resolved.endpoints);
        copy = endpoints_;
    }
    if (resolved.error) return local_code(resolved.error);
    return reconnect(copy);
}

// The parts of what a connect starts on the loop threads (each connection
// opened ahead, and the texts made once), told as each settles.
class handle::opening_ahead {
public:
    explicit opening_ahead(std::size_t parts) : left_{parts} {}
    void settle()
    {
        const std::lock_guard guard{lock_};
        if (left_ != 0 && --left_ == 0) settled_.notify_all();
    }
    void wait_for(std::chrono::milliseconds limit)
    {
        std::unique_lock guard{lock_};
        settled_.wait_for(guard, limit, [&] { return left_ == 0; });
    }

private:
    std::mutex lock_;
    std::condition_variable settled_;
    std::size_t left_;
};

zdr_error_t handle::reconnect(const endpoint_set& endpoints)
{
    if (!is_valid(this)) return zdr_e_invalid_handle;
    const auto started = std::chrono::steady_clock::now();
    if (endpoints.empty()) return zdr_e_host_not_found;

    const bool has_key = !cluster_public_key_.empty();
    const bool has_credentials = !security_.user_name.empty() && !security_.user_secret_key.empty();
    if (has_key != has_credentials) return zdr_e_login_failed;

    zdr_error_t booted;
    std::optional<chord::node_info> first;
    std::vector<network::tcp_endpoint> nodes;
    {
        std::unique_lock guard{cluster_->lock()};
        booted = cluster_->bootstrap(endpoints);
        // The ring as this bootstrap left it: another caller's failed request
        // may take the node out of the handle's ring before the settings are
        // asked, which is no reason for this connect to fail.
        if (!cluster_->ring().empty()) first = cluster_->ring().front().node;
        for (const chord::arc& a : cluster_->ring()) nodes.push_back(a.node.endpoint);
    }
    if (booted != zdr_e_ok) return booted;
    // While the settings are asked: the connections open on the loop threads.
    const std::shared_ptr<opening_ahead> opening = open_ring_connections(std::move(nodes));
    const zdr_error_t refreshed = refresh_cluster_settings(first);
    // The connect ends once they are open: a first statement that met them
    // still opening made connections of its own beside them and shared the
    // loop with them, slower by more than the wait. A connection slow to
    // open (an address that never answers) is waited for no longer than the
    // connect took so far or a tenth of a second, whichever is longer, within
    // the call's deadline; a loop thread, which the opening needs, never
    // waits.
    if (!broker_->loop().context().get_executor().running_in_this_thread()) {
        constexpr std::chrono::milliseconds least_wait{100};
        const auto so_far =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        opening->wait_for(network::within_call_deadline(std::max(so_far, least_wait)));
    }
    return refreshed;
}

std::shared_ptr<handle::opening_ahead> handle::open_ring_connections(std::vector<network::tcp_endpoint> nodes)
{
    static constexpr const char* context = "connection opened ahead";
    // The broker, not the handle: a handler that runs while the broker stops
    // (the handle going away) still finds its pools.
    network::client_broker* broker = broker_.get();
    auto opening = std::make_shared<opening_ahead>(2 * nodes.size() + 1);
    boost::asio::post(broker->loop().context(), [broker, opening, nodes = std::move(nodes)] {
        struct done_at_end {
            opening_ahead& o;
            ~done_at_end() { o.settle(); }
        } at_end{*opening};
        for (const network::tcp_endpoint& node : nodes) {
            broker->sync_pool().warm_client(node, context, [opening] { opening->settle(); });
            broker->async_pool().warm_client(node, context, [opening] { opening->settle(); });
        }
        try {
            // The text every request batch carries: made here once a second
            // for the whole process, so the first statement finds it made.
            (void)time::current_local_timestamp();
        } catch (const std::exception&) {
            // Made again, and its failure met, where the requests need it.
        }
    });
    return opening;
}

zdr_error_t handle::refresh_cluster_settings(const std::optional<chord::node_info>& node)
{
    const auto fail = [](const char* what, zdr_error_t code) {
        log_message(level::error, "could not update {}: {}", what, api_error_message(code));
        return code;
    };
    // The three texts are fixed: "could not update replication factor: {}",
    // "... buffer max size factor: {}", "... profiling setting: {}".
    const char* const names[] = {"replication factor", "buffer max size factor", "profiling setting"};
    // A bootstrap that left no node at all.
    if (!node) return fail(names[0], zdr_e_internal_local);
    for (int i = 0; i < 3; ++i) {
        error_code ec;
        switch (i) {
        case 0: {
            std::uint32_t factor = replication_factor_.load();
            ec = requester_->get_replication_factor(*node, factor);
            if (!ec) replication_factor_ = factor;
            break;
        }
        case 1: {
            std::uint64_t size = buffer_max_size_.load();
            ec = requester_->get_buffer_max_size(*node, size);
            if (!ec) buffer_max_size_ = size;
            break;
        }
        default: {
            bool on = profiling_.load();
            ec = requester_->get_profiling(*node, on);
            if (!ec) profiling_ = on;
            break;
        }
        }
        const zdr_error_t code = remote_code(ec);
        if (is_failure(code)) return fail(names[i], code);
    }
    return zdr_e_ok;
}

std::chrono::milliseconds handle::draw_backoff_step() noexcept
{
    std::uint64_t state = jitter_state_.load();
    for (;;) {
        std::uint64_t x = state;
        std::uint64_t r = 0;
        for (;;) {
            x = lcg_next(x);
            const unsigned __int128 product = static_cast<unsigned __int128>(x) * 201u;
            if (static_cast<std::uint64_t>(product) >= 151u) {
                r = static_cast<std::uint64_t>(product >> 64);
                break;
            }
        }
        // Concurrent draws each take their own state.
        if (jitter_state_.compare_exchange_weak(state, x)) return std::chrono::milliseconds{50 + r};
    }
}

zdr_error_t handle::reconnect_with_backoff()
{
    if (!is_valid(this)) return zdr_e_invalid_handle;
    const endpoint_set stored = endpoints();
    if (stored.empty()) return zdr_e_not_connected;

    const std::chrono::milliseconds step = draw_backoff_step();
    const auto start = clock_->now();
    const std::chrono::milliseconds budget{reconnect_budget_ms_.load()};
    std::chrono::milliseconds pause = step;
    zdr_error_t result = zdr_e_ok;
    for (;;) {
        result = reconnect(stored);
        if (is_success(result)) {
            std::unique_lock guard{cluster_->lock()};
            result = cluster_->snapshot(true).status;
        }
        if (error_origin(result) != zdr_e_origin_connection || network::call_deadline_passed()) break;
        clock_->sleep_for(network::within_call_deadline(pause));
        pause += step;
        if (clock_->now() - start >= budget) break;
    }
    return result;
}

zdr_error_t handle::ensure_connected()
{
    if (!is_valid(this)) return zdr_e_invalid_handle;
    if (cluster_->node_count() != 0) return zdr_e_ok;
    if (!is_valid(this)) return zdr_e_invalid_handle;
    const endpoint_set stored = endpoints();
    if (stored.empty()) return zdr_e_not_connected;
    return reconnect(stored);
}

void handle::reset_cluster_state()
{
    broker_->async_pool().clear();
    broker_->sync_pool().clear();
    cluster_->clear_arcs();
}

endpoint_set handle::endpoints() const
{
    std::lock_guard guard{endpoints_lock_};
    return endpoints_;
}

// ------------------------------------------------------------------ requests to one node

namespace {

// The blocking receive reports a peer that closed the connection as Asio's
// end of file, which has no API code of its own and would reach the caller
// as an internal fault: it is a lost session, as the asynchronous path
// reports it. A connection failure removes the node's arc from the ring.
request_result settled_client_request(request_result result, cluster_state& cluster, const chord::node_info& target)
{
    if (result.error == boost::asio::error::eof) result.error = network::error::session_closed;
    if (network::is_connection_failure(result.error)) cluster.remove_node(target.id);
    return result;
}

} // namespace

request_result handle::send_client_request(const chord::node_info& target, const chord::chord_message& request,
                                           chord::chord_message& reply, bool idempotent)
{
    return settled_client_request(
        send_sync_request(*requester_, *broker_, target.endpoint, "client request", request, reply, idempotent),
        *cluster_, target);
}

handle::started_request handle::start_client_request(const chord::node_info& target,
                                                     const chord::chord_message& request)
{
    return requester_->start(target.endpoint, "client request", request);
}

request_result handle::finish_client_request(started_request& started, const chord::node_info& target,
                                             const chord::chord_message& request, chord::chord_message& reply)
{
    return settled_client_request(requester_->finish(started, target.endpoint, request, reply), *cluster_, target);
}

void handle::abandon_client_request(started_request& started) { requester_->abandon(started); }

zdr_error_t handle::ping(const tcp_endpoint& endpoint, chord::arc& out)
{
    if (!is_valid(this)) return zdr_e_invalid_handle;
    return local_code(requester_->ping(endpoint, out));
}

error_code handle::select_node_for_key(const zdr::id& key, std::uint16_t request_flags, bool refresh,
                                       chord::node_info& out)
{
    std::unique_lock guard{cluster_->lock()};
    auto [ec, node] = cluster_->find_successor(key, (request_flags & 1) != 0, refresh);
    if (ec) return ec;
    // No endpoint to ask and nothing in the ring: say so rather than hand
    // out the empty node.
    if (node == chord::node_info{}) return make_error_code(chord::error::node_not_found);
    out = node;
    return {};
}

ring_snapshot handle::refresh_ring(bool force)
{
    std::unique_lock guard{cluster_->lock()};
    return cluster_->snapshot(force);
}

// ------------------------------------------------------------------ options

zdr_error_t handle::set_timeout(std::int64_t ms)
{
    if (!is_valid(this)) return zdr_e_invalid_handle;
    if (ms < 1000) return zdr_e_invalid_argument;
    const std::int64_t whole = ms / 1000 * 1000;
    broker_->sync_pool().set_timeout(whole);
    broker_->async_pool().set_timeout(whole);
    timeout_ms_ = whole;
    return zdr_e_ok;
}

zdr_error_t handle::set_client_max_parallelism(std::uint64_t count)
{
    if (!is_valid(this)) return zdr_e_invalid_handle;
    // Each unit of parallelism is a thread: a count beyond any machine's
    // cores would only start threads until the process limit.
    if (count > max_client_parallelism) return zdr_e_invalid_argument;
    if (cluster_->node_count() != 0) return zdr_e_operation_not_permitted;
    if (count == 0) count = default_client_max_parallelism();
    if (count == max_parallelism_) return zdr_e_ok;

    network::client_pool& old_sync = broker_->sync_pool();
    const std::uint64_t soft_limit = old_sync.per_endpoint_limit() + broker_->async_pool().per_endpoint_limit();
    auto fresh = std::make_unique<network::client_broker>(
        old_sync.timeout(), soft_limit, count, body_mode_of_compression(compression_.load()), old_sync.max_input_size(),
        old_sync.second_limit(), security_, cluster_public_key_, *clock_);
    if (auto ec = fresh->run()) {
        const std::string message = ec.message();
        log_message(level::panic, "unable to run the clients: {}", message);
        return local_code(ec);
    }
    max_parallelism_ = count;
    cluster_.reset();
    requester_.reset();
    broker_ = std::move(fresh); // the old broker stops in its destructor
    requester_ = std::make_unique<network::sync_requester>(*broker_);
    cluster_ = std::make_unique<cluster_state>(*requester_);
    encryption_ = 0;
    return zdr_e_ok;
}

zdr_error_t handle::set_connection_per_address_soft_limit(std::uint64_t n)
{
    if (!is_valid(this)) return zdr_e_invalid_handle;
    if (n < 2 || n > 100000) return zdr_e_invalid_argument;
    const std::uint64_t each = std::max<std::uint64_t>(1, n / 2);
    broker_->sync_pool().set_per_endpoint_limit(each);
    broker_->async_pool().set_per_endpoint_limit(each);
    return zdr_e_ok;
}

zdr_error_t handle::set_compression(std::int32_t value)
{
    if (!is_valid(this)) return zdr_e_invalid_handle;
    if (value > 3) return zdr_e_invalid_argument;
    if (value < 0 || value == 2) return zdr_e_not_implemented;
    compression_ = value;
    std::uint8_t mode = body_mode_of_compression(value);
    // A sealed channel cannot carry a plain version-48 body: without
    // compression it uses the stored body mode.
    if (mode == network::client::body_mode_none && encryption_.load() != 0) mode = network::client::body_mode_stored;
    broker_->sync_pool().set_body_mode(mode);
    broker_->async_pool().set_body_mode(mode);
    return zdr_e_ok;
}

zdr_error_t handle::set_parquet_compression(std::int32_t type)
{
    if (!is_valid(this)) return zdr_e_invalid_handle;
    if (type < 0 || type > 5) return zdr_e_invalid_argument;
    std::lock_guard guard{options_lock_};
    parquet_type_ = type;
    parquet_level_ = parquet_default_level;
    return zdr_e_ok;
}

zdr_error_t handle::set_parquet_compression_level(std::int32_t type, std::int32_t level)
{
    if (!is_valid(this)) return zdr_e_invalid_handle;
    if (type < 0 || type > 5) return zdr_e_invalid_argument;
    if (level != parquet_default_level) {
        const parquet_codec codec = parquet_codec_of(type);
        if (!codec.levels || level < codec.min_level || level > codec.max_level) return zdr_e_invalid_argument;
    }
    std::lock_guard guard{options_lock_};
    parquet_type_ = type;
    parquet_level_ = level;
    return zdr_e_ok;
}

zdr_error_t handle::set_encryption(std::int32_t value)
{
    if (!is_valid(this)) return zdr_e_invalid_handle;
    if (value == 1) return zdr_e_not_implemented;
    if (value != 0 && value != 2) return zdr_e_invalid_argument;
    const bool on = value == 2;
    if (compression_.load() == 0) {
        const std::uint8_t mode = on ? network::client::body_mode_stored : network::client::body_mode_none;
        broker_->sync_pool().set_body_mode(mode);
        broker_->async_pool().set_body_mode(mode);
    }
    broker_->sync_pool().set_sealing(on ? 1 : 0);
    broker_->async_pool().set_sealing(on ? 1 : 0);
    encryption_ = on ? 1 : 0;
    return zdr_e_ok;
}

zdr_error_t handle::set_cluster_public_key(const char* key_text)
{
    if (!is_valid(this)) return zdr_e_invalid_handle;
    if (key_text == nullptr) return zdr_e_invalid_crypto_key;
    const std::string_view text{key_text, ::strnlen(key_text, 1024)};
    if (text.empty()) return zdr_e_invalid_crypto_key;
    crypto::public_key key;
    if (auto ec = crypto::parse_public_key(key, text)) return local_code(ec);
    network::wipe(cluster_public_key_);
    cluster_public_key_.assign(key.bytes.begin(), key.bytes.end());
    reset_cluster_state();
    return zdr_e_ok;
}

zdr_error_t handle::set_user_credentials(const char* user_name, const char* secret_key_text)
{
    if (!is_valid(this)) return zdr_e_invalid_handle;
    if (user_name == nullptr) return zdr_e_invalid_argument;
    const std::string_view name{user_name, ::strnlen(user_name, network::max_user_name_size + 1)};
    if (name.empty()) return zdr_e_invalid_argument;
    if (name.size() > network::max_user_name_size) return zdr_e_alias_too_long;
    if (secret_key_text == nullptr) return zdr_e_invalid_crypto_key;
    const std::string_view text{secret_key_text, ::strnlen(secret_key_text, 1024)};
    if (text.empty()) return zdr_e_invalid_crypto_key;
    crypto::key_pair pair;
    if (auto ec = crypto::parse_secret_key(pair, text)) return local_code(ec);
    if (auto ec = security_.set_user_credentials(name, pair.secret_bytes.data(), pair.secret_bytes.size()))
        return local_code(ec);
    reset_cluster_state();
    return zdr_e_ok;
}

// ------------------------------------------------------------------ readings

std::pair<zdr_error_t, std::int64_t> handle::get_option_value() const noexcept
{
    if (!is_valid(this)) return {zdr_e_invalid_handle, 0};
    return {zdr_e_ok, broker_->sync_pool().timeout()};
}

std::pair<zdr_error_t, std::uint64_t> handle::retry_period() const noexcept
{
    if (!is_valid(this)) return {zdr_e_invalid_handle, 0};
    return {zdr_e_ok, retry_period_ms_};
}

std::pair<std::int32_t, std::int32_t> handle::parquet_compression() const
{
    std::lock_guard guard{options_lock_};
    return {parquet_type_, parquet_level_};
}

std::pair<zdr_error_t, const date::time_zone*> handle::time_zone() const noexcept
{
    if (!is_valid(this)) return {zdr_e_invalid_handle, nullptr};
    // Looked up when first asked: the zone database's first lookup walks
    // every zone file, milliseconds that a handle's statements, which take
    // UTC as no zone, never need.
    std::call_once(time_zone_found_, [this] {
        try {
            time_zone_ = date::locate_zone("Etc/UTC");
        } catch (const std::exception& e) {
            // The rest of the handle works without a zone; this reports it.
            log_message(level::error, "could not set timezone: {}", e.what());
            time_zone_ = nullptr;
        }
    });
    if (time_zone_ == nullptr) return {zdr_e_invalid_argument, nullptr};
    return {zdr_e_ok, time_zone_};
}

void handle::fetch_status(chord::request_context& out)
{
    if (properties_.enabled()) properties_.snapshot(out);
}

chord::shared_request_context handle::shared_status()
{
    chord::request_context out;
    fetch_status(out);
    return chord::shared_request_context{std::move(out)};
}

std::uint64_t handle::next_shuffle() noexcept
{
    std::uint64_t state = shuffle_state_.load();
    while (!shuffle_state_.compare_exchange_weak(state, lcg_next(state))) {}
    return lcg_next(state);
}

std::uint64_t handle::next_replica_draw() noexcept
{
    std::uint64_t state = replica_state_.load();
    std::uint64_t next = 0;
    do {
        next = state * 48271u % 2147483647u;
    } while (!replica_state_.compare_exchange_weak(state, next));
    return next;
}

// ------------------------------------------------------------------ last error

void handle::set_last_error(zdr_error_t code, std::string_view message)
{
    std::string text;
    if (is_failure(code) || !message.empty()) text = fmt::format("at {}: {}", api::error_context().joined(), message);
    std::lock_guard guard{last_error_lock_};
    last_error_code_ = code;
    last_error_message_ = std::move(text);
}

std::pair<zdr_error_t, std::string> handle::last_error() const
{
    std::lock_guard guard{last_error_lock_};
    return {last_error_code_, last_error_message_};
}

} // namespace zdr::client
