#include "zdr/aggregation/merge/kept_arrays.hpp"

#include <array>
#include <chrono>
#include <mutex>

namespace zdr::aggregation::kept_arrays::detail {

namespace {

// Room for the state arrays of a merge of a million groups and for the
// maps of a GROUP BY under time buckets over many rows, one after the
// other.
constexpr std::size_t most_bytes = std::size_t{512} << 20;
constexpr std::size_t most_arrays = 256;
constexpr auto keep_for = std::chrono::seconds{10};

struct kept {
    room r;
    std::size_t bytes = 0;
    std::chrono::steady_clock::time_point since{};
};

struct pool {
    std::mutex lock;
    std::size_t held = 0;
    std::size_t count = 0;
    std::array<kept, most_arrays> arrays{};
};

// Lives as long as the process (never destroyed, so that an array freed
// late at exit, on another thread, still finds it).
[[nodiscard]] pool& the_pool() noexcept
{
    static pool* const p = new pool;
    return *p;
}

} // namespace

std::size_t limit_bytes() noexcept { return most_bytes; }

room take(const void* kind, std::size_t count, std::size_t most) noexcept
{
    pool& p = the_pool();
    const std::lock_guard held{p.lock};
    std::size_t best = p.count;
    for (std::size_t i = 0; i < p.count; ++i) {
        const room& r = p.arrays[i].r;
        if (r.kind == kind && r.capacity >= count && r.capacity <= most &&
            (best == p.count || r.capacity < p.arrays[best].r.capacity))
            best = i;
    }
    if (best == p.count) return {};
    const room out = p.arrays[best].r;
    p.held -= p.arrays[best].bytes;
    p.arrays[best] = p.arrays[--p.count];
    return out;
}

bool keep(const room& r, std::size_t bytes) noexcept
{
    // Rooms kept too long are freed outside the lock, on this thread.
    std::array<room, most_arrays> expired;
    std::size_t expired_count = 0;
    bool kept_it = false;
    {
        pool& p = the_pool();
        const std::lock_guard held{p.lock};
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = p.count; i-- > 0;) {
            if (now - p.arrays[i].since < keep_for) continue;
            expired[expired_count++] = p.arrays[i].r;
            p.held -= p.arrays[i].bytes;
            p.arrays[i] = p.arrays[--p.count];
        }
        if (p.held + bytes <= most_bytes && p.count < most_arrays) {
            p.arrays[p.count++] = {r, bytes, now};
            p.held += bytes;
            kept_it = true;
        }
    }
    for (std::size_t i = 0; i < expired_count; ++i) expired[i].drop(expired[i].array);
    return kept_it;
}

} // namespace zdr::aggregation::kept_arrays::detail
