/*
 * Lends out network clients per endpoint, bounding how many are busy, and opens some ahead of
 * need. A request looks up its endpoint's entry under the map's lock, then takes or creates a
 * client under that entry's own lock, which moves it to the busy set together with a count against
 * the calling thread. Giving the client back or dropping it removes it from that set and so ends
 * the count. Those per-thread counts, shared by all pools, decide whether a caller at the limit
 * waits or is served at once.
 */
#include "zdr/network/client_pool.hpp"

#include <functional>
#include <string_view>
#include <thread>

#include <boost/system/errc.hpp>
#include <tbb/cache_aligned_allocator.h>

#include "zdr/log/log.hpp"
#include "zdr/log/logger.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/network/endpoint.hpp"

namespace zdr::network {

namespace {

namespace errc = boost::system::errc;
using log::level;
using log::detail::log_message;

class steady_clock_impl final : public wait_clock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

// No current logger counts as debug logging being off.
bool debug_logging_on() noexcept
{
    const log::logger* logger = log::current_logger();
    return logger != nullptr && logger->minimum_level() <= level::debug;
}

} // namespace

// The clients a thread holds. Shared with the holds, so that a client given
// back after its thread ended still has a count to leave.
struct client_pool::thread_holds {
    std::atomic<std::size_t> count{0};

    static const std::shared_ptr<thread_holds>& of_this_thread()
    {
        // One counter per thread, made on the thread's first use and shared by every pool. A hold
        // copies the pointer, so the counter outlives the thread while a hold remains.
        thread_local const std::shared_ptr<thread_holds> holds = std::make_shared<thread_holds>();
        return holds;
    }
};

client_pool::hold::hold() : holds_{thread_holds::of_this_thread()} { holds_->count.fetch_add(1); }

// Moving leaves the source without a counter, so one hold lowers the count once however often it
// is moved on its way into the busy map.
client_pool::hold::hold(hold&& other) noexcept : holds_{std::move(other.holds_)} {}

client_pool::hold::~hold()
{
    if (holds_) holds_->count.fetch_sub(1);
}

std::size_t client_pool::held_by_this_thread() { return thread_holds::of_this_thread()->count.load(); }

bool client_pool::caller_may_not_wait() const
{
    // Either condition is enough: the thread already holds a client, or it is running this pool's
    // event loop.
    return held_by_this_thread() != 0 || loop_.context().get_executor().running_in_this_thread();
}

wait_clock& steady_wait_clock() noexcept
{
    static steady_clock_impl clock;
    return clock;
}

// Endpoints that hash alike are still told apart by the map's equality check, so this affects
// speed only.
std::size_t endpoint_hash::operator()(const tcp_endpoint& endpoint) const noexcept
{
    const auto address = endpoint.address();
    std::uint64_t h = 0;
    if (address.is_v4()) {
        h = address.to_v4().to_uint();
    } else {
        const auto bytes = address.to_v6().to_bytes();
        h = std::hash<std::string_view>{}(std::string_view{reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    }
    h ^= h * 64 + endpoint.port() + 0x9e3779b9u + h / 4;
    // The 128-bit product is folded by xor of its halves, so that high bits of the input also
    // reach the low bits of the result.
    const unsigned __int128 product = static_cast<unsigned __int128>(h) * 0x9e3779b97f4a7c15ull;
    return static_cast<std::size_t>(static_cast<std::uint64_t>(product >> 64) ^ static_cast<std::uint64_t>(product));
}

client_pool::client_pool(const char* name, event_loop& loop, std::int64_t timeout_ms, std::uint64_t per_endpoint_limit,
                         std::uint8_t body_mode, std::uint64_t max_input_size, std::uint64_t second_limit,
                         const security_context& security, const std::vector<std::uint8_t>& cluster_public_key,
                         wait_clock& clock)
    : name_{name},
      loop_{loop},
      timeout_ms_{timeout_ms},
      limit_{per_endpoint_limit},
      body_mode_{body_mode},
      max_input_size_{max_input_size},
      second_limit_{second_limit},
      security_{security},
      cluster_public_key_{cluster_public_key},
      clock_{clock}
{
    map_.reserve(100);
}

client_pool::~client_pool() { clear(); }

client_pool::entry_ptr client_pool::find(const tcp_endpoint& endpoint) const
{
    // Readers share the map's lock. The returned pointer keeps the entry alive even if clear()
    // empties the map right afterwards.
    std::shared_lock guard{map_lock_};
    const auto it = map_.find(endpoint);
    return it == map_.end() ? nullptr : it->second;
}

client_pool::client_ptr client_pool::create_client(const tcp_endpoint& endpoint, const char* context)
{
    log_message(level::detailed, "{} - creating a new client for {} - context {}", name_, endpoint, context);
    // The settings are read at this moment; a later change of the pool's settings does not reach
    // the client from here.
    return std::allocate_shared<client::client>(tbb::cache_aligned_allocator<client::client>{}, loop_.context(),
                                                endpoint, timeout_ms_.load(), body_mode_.load(), max_input_size_.load(),
                                                second_limit_.load(), sealing_.load(), security_, cluster_public_key_,
                                                context);
}

client_pool::client_ptr client_pool::take_or_create(endpoint_clients& entry, const char* context, bool pass,
                                                    bool& created)
{
    created = false;
    // With a limit of 8 and 8 busy clients a caller that can wait gets nothing, while one that
    // passes gets a ninth. The free set is not consulted at the limit.
    if (!pass && entry.busy.size() >= entry.limit) return nullptr;
    // The hold first: a client is never busy without it.
    hold held;
    if (!entry.free.empty()) {
        auto it = entry.free.begin();
        // Copied before the erase, which would otherwise release the set's reference and
        // invalidate the iterator.
        client_ptr c = *it;
        entry.free.erase(it);
        entry.busy.emplace(c, std::move(held));
        return c;
    }
    client_ptr c = create_client(entry.endpoint, context);
    c->session().share_pool(entry.received);
    entry.busy.emplace(c, std::move(held));
    created = true;
    return c;
}

client_pool::client_ptr client_pool::get_client(const tcp_endpoint& endpoint, const char* context, error_code& ec)
{
    if (endpoint.address().is_unspecified() || endpoint.port() == 0) {
        ec = errc::make_error_code(errc::invalid_argument);
        return nullptr;
    }
    // Within what is left of the call, when the caller's call has a deadline.
    const auto deadline = clock_.now() + within_call_deadline(std::chrono::milliseconds{timeout_ms_.load()});
    // Read once: the call's own holds do not change while it looks.
    const bool pass = caller_may_not_wait();

    client_ptr c;
    bool created = false;
    {
        const entry_ptr entry = find_or_make(endpoint);
        std::lock_guard entry_guard{entry->lock};
        c = take_or_create(*entry, context, pass, created);
    }
    // The time is checked before each look. With 25 ms left, a waiter looks at about 0, 10 and 20
    // ms, and gives up when it wakes at about 30 ms.
    while (!c) {
        if (clock_.now() >= deadline) break;
        // Only a lookup: a waiter does not bring back an entry that clear() removed.
        if (entry_ptr entry = find(endpoint)) {
            std::lock_guard entry_guard{entry->lock};
            c = take_or_create(*entry, context, pass, created);
        }
        if (c) break;
        clock_.sleep_for(client_wait_step);
    }
    if (!c) {
        log_message(level::debug, "{} - timed out waiting creating a client for {} - context {}", name_, endpoint,
                    context);
        ec = errc::make_error_code(errc::timed_out);
        return nullptr;
    }
    if (created) {
        count_creation(endpoint, context);
    } else {
        // A reused client still carries the values of its last use, so the pool's present limits,
        // time-out and the caller's context are put in. Body mode and sealing are left as they
        // are.
        c->session().max_input_size = max_input_size_.load();
        c->session().second_limit = second_limit_.load();
        c->set_context(context);
        c->set_timeout(timeout_ms_.load());
    }
    return c;
}

void client_pool::return_client(const client_ptr& c)
{
    if (!c) return;
    entry_ptr entry = find(c->endpoint());
    if (!entry) return;
    std::lock_guard guard{entry->lock};
    // Only a client found busy can become free, so a second return, or one after a drop, changes
    // nothing. With a limit of 8 and 8 already free, a ninth is just removed from the busy map.
    if (entry->busy.erase(c) != 0 && entry->free.size() < entry->limit) entry->free.insert(c);
}

void client_pool::drop_client(const client_ptr& c)
{
    if (!c) return;
    entry_ptr entry = find(c->endpoint());
    if (!entry) return;
    std::lock_guard guard{entry->lock};
    // Erased from both sets, so the call works whichever one holds the client, and does nothing if
    // neither does.
    entry->busy.erase(c);
    entry->free.erase(c);
}

client_pool::entry_ptr client_pool::find_or_make(const tcp_endpoint& endpoint)
{
    // The usual case needs only the shared lock; the exclusive one is taken when the endpoint is
    // missing.
    if (entry_ptr entry = find(endpoint)) return entry;
    const std::uint64_t limit = limit_.load();
    std::unique_lock guard{map_lock_};
    // Another thread may have added the endpoint between the lookup and this lock; then its entry
    // is used and nothing is built.
    auto [it, inserted] = map_.try_emplace(endpoint, nullptr);
    if (inserted) {
        it->second = std::make_shared<endpoint_clients>(endpoint, limit);
        it->second->free.reserve(limit);
        it->second->busy.reserve(limit);
    }
    return it->second;
}

void client_pool::warm_client(const tcp_endpoint& endpoint, const char* context, std::function<void()> settled)
{
    client_ptr c;
    if (!endpoint.address().is_unspecified() && endpoint.port() != 0) {
        const entry_ptr entry = find_or_make(endpoint);
        std::lock_guard guard{entry->lock};
        if (entry->free.empty() && entry->busy.size() < entry->limit) {
            // The hold first: a client is never busy without it.
            hold held;
            c = create_client(endpoint, context);
            c->session().share_pool(entry->received);
            entry->busy.emplace(c, std::move(held));
        }
    }
    // Nothing to open: told at once, outside the endpoint's lock (whoever is
    // told may look at the pool).
    if (!c) {
        if (settled) settled();
        return;
    }
    // Called after the entry's lock is released, since the count's report locks every entry in
    // turn and the mutex is not recursive.
    count_creation(endpoint, context);
    // The pool outlives the completion: the broker stops the event loop
    // before its pools go, and a loop destroyed with the connection pending
    // never runs it.
    c->async_connect([this, c, settled = std::move(settled)](error_code ec) {
        // The deadline a blocking request's reads and writes keep, as a
        // client connected by a blocking request has it.
        if (!ec) ec = c->session().set_timeout(c->timeout());
        if (!ec) {
            // Returned before the caller is told, so that whoever is told can already find the
            // client free.
            return_client(c);
            if (settled) settled();
            return;
        }
        c->shutdown_socket();
        const std::string message = ec.message();
        log_message(level::debug, "{} - could not open a connection ahead to {}: {}", name_, c->endpoint(), message);
        drop_client(c);
        if (settled) settled();
    });
}

void client_pool::clear()
{
    std::unordered_map<tcp_endpoint, entry_ptr, endpoint_hash> old;
    {
        std::unique_lock guard{map_lock_};
        // Swapping keeps the exclusive lock short, as the old entries are destroyed with `old` at
        // the end of the function.
        old.swap(map_);
        map_.reserve(100);
    }
    // The clients are released here, outside the map's lock.
}

client_pool::endpoint_counts client_pool::counts(const tcp_endpoint& endpoint) const
{
    entry_ptr entry = find(endpoint);
    if (!entry) return {};
    std::lock_guard guard{entry->lock};
    // Both sizes are read under one lock and so belong to the same moment.
    return {entry->free.size(), entry->busy.size(), entry->limit};
}

void client_pool::count_creation(const tcp_endpoint& endpoint, const char* context)
{
    if (!debug_logging_on()) return;
    // fetch_add gives the value before the addition, so the first creation is number 1.
    const std::uint32_t n = creations_.fetch_add(1) + 1;
    std::vector<std::pair<const char*, std::uint64_t>> counters;
    {
        std::lock_guard guard{counters_lock_};
        ++context_counters_[context];
        // Copied only for each hundredth creation (100, 200 and so on), so the logging below runs
        // without the counters' lock.
        if (n % 100 == 0) counters.assign(context_counters_.begin(), context_counters_.end());
    }
    if (n % 100 != 0) return;
    log_message(level::debug, "{} - created {}th client (now for {} - context {})", name_, n, endpoint, context);
    for (const auto& [text, count] : counters)
        log_message(level::debug, "{} - context {} - {} creations", name_, text, count);
    std::vector<entry_ptr> entries;
    {
        std::shared_lock guard{map_lock_};
        // The entries are copied out first, so no entry's lock is waited for while the map's lock
        // is held. The pointers keep them valid if the map is cleared meanwhile.
        for (const auto& [e, entry] : map_) entries.push_back(entry);
    }
    for (const entry_ptr& entry : entries) {
        std::size_t free = 0;
        std::size_t total = 0;
        {
            // Locked one entry at a time, so figures for different endpoints may come from
            // slightly different moments.
            std::lock_guard guard{entry->lock};
            free = entry->free.size();
            total = free + entry->busy.size();
        }
        log_message(level::debug, "{} - endpoint {} - {} entries ({} free)", name_, entry->endpoint, total, free);
    }
}

} // namespace zdr::network
