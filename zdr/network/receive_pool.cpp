#include "zdr/network/receive_pool.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include <sys/mman.h>

#include <tbb/scalable_allocator.h>

namespace zdr::network {

namespace {

constexpr std::uintptr_t huge_page = 2 * 1024 * 1024;

// What every pool keeps, and the list of the pools, guarded by one lock.
struct process_state {
    std::mutex lock;
    receive_pool* first = nullptr;
    std::uint64_t stamps = 0;
};

// Lives as long as the process (never destroyed, so that a pool let go at
// exit still finds it).
[[nodiscard]] process_state& process() noexcept
{
    static process_state* const state = new process_state;
    return *state;
}

// The room every pool keeps, summed; changed under the process's lock, read
// without it by process_kept_bytes.
std::atomic<std::size_t> all_kept{0};

[[nodiscard]] bool room_for(std::size_t added) noexcept
{
    return all_kept.load(std::memory_order_relaxed) + added <= receive_pool::process_max_bytes;
}

// Storage of a mapping of its own, so that a frame longer than it grows it
// without copies. Storage that will grow is not advised for huge pages: a
// frame received into fresh pages took as long with the advice as without.
buffer new_storage(std::size_t n, bool grows)
{
    buffer out = buffer::mapped(n);
    // The whole mapping, so that it stays one: a later growth (a long frame
    // taking the storage) moves it as one.
    if (!grows && n >= huge_page) (void)::madvise(out.data(), out.capacity(), MADV_HUGEPAGE);
    return out;
}

// Gives the storage back to its pool, or frees it with the pool gone.
struct give_back_to {
    std::weak_ptr<receive_pool> pool;
    void operator()(buffer* b) const noexcept
    {
        if (auto p = pool.lock()) p->give_back(std::move(*b));
        b->~buffer();
        tbb::scalable_allocator<buffer>{}.deallocate(b, 1);
    }
};

} // namespace

std::shared_ptr<receive_pool> receive_pool::make(std::size_t keep)
{
    std::shared_ptr<receive_pool> pool{new receive_pool{keep}};
    process_state& p = process();
    const std::lock_guard guard{p.lock};
    pool->kept_.reserve(keep); // give_back never allocates
    pool->next_ = p.first;
    if (p.first != nullptr) p.first->previous_ = pool.get();
    p.first = pool.get();
    return pool;
}

receive_pool::~receive_pool()
{
    std::vector<kept_storage> freed;
    {
        process_state& p = process();
        const std::lock_guard guard{p.lock};
        // Not linked where make() failed before it could link it.
        if (previous_ != nullptr || p.first == this) {
            (previous_ != nullptr ? previous_->next_ : p.first) = next_;
            if (next_ != nullptr) next_->previous_ = previous_;
        }
        for (const kept_storage& k : kept_) all_kept.fetch_sub(k.storage.capacity(), std::memory_order_relaxed);
        freed.swap(kept_);
    }
}

std::size_t receive_pool::process_kept_bytes() noexcept { return all_kept.load(std::memory_order_relaxed); }

buffer receive_pool::remove(std::vector<kept_storage>::iterator at) noexcept
{
    buffer out;
    out.swap(at->storage);
    kept_.erase(at);
    all_kept.fetch_sub(out.capacity(), std::memory_order_relaxed);
    return out;
}

buffer receive_pool::take_largest(std::size_t n)
{
    {
        const std::lock_guard guard{process().lock};
        // Only a mapping grows without copies (storage given back from
        // elsewhere may be the allocator's).
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->storage.is_mapped() && (best == kept_.end() || it->storage.capacity() > best->storage.capacity()))
                best = it;
        if (best != kept_.end()) {
            buffer out = remove(best);
            out.clear();
            return out;
        }
    }
    return new_storage(n, true);
}

buffer receive_pool::take(std::size_t n)
{
    if (n < min_bytes) return {};
    {
        const std::lock_guard guard{process().lock};
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->storage.capacity() >= n &&
                (best == kept_.end() || it->storage.capacity() < best->storage.capacity()))
                best = it;
        if (best != kept_.end()) {
            buffer out = remove(best);
            out.clear();
            return out;
        }
    }
    return new_storage(n, false);
}

std::shared_ptr<buffer> receive_pool::hold(buffer b)
{
    tbb::scalable_allocator<buffer> alloc;
    buffer* p = alloc.allocate(1);
    new (p) buffer{std::move(b)};
    // Should the count's allocation fail, the deleter has already run.
    return std::shared_ptr<buffer>{p, give_back_to{weak_from_this()}, alloc};
}

void receive_pool::give_back(buffer&& b) noexcept
{
    if (b.capacity() < min_bytes || b.capacity() > max_bytes || keep_ == 0) return;
    buffer offered;
    offered.swap(b);
    offered.clear();
    // Storage taken out to make room is freed between the steps, outside
    // the lock: unmapping hundreds of MB takes a while.
    for (;;) {
        buffer victim;
        const std::lock_guard guard{process().lock};
        if (give_back_step(offered, victim)) return; // what was not kept is freed on leaving
    }
}

bool receive_pool::give_back_step(buffer& offered, buffer& victim) noexcept
{
    if (kept_.size() == keep_) {
        // Full: keep the larger, so that the largest recent reply still fits.
        const auto smallest = std::min_element(kept_.begin(), kept_.end(), [](const auto& x, const auto& y) {
            return x.storage.capacity() < y.storage.capacity();
        });
        if (smallest->storage.capacity() >= offered.capacity()) return true;
        victim = remove(smallest);
        return false;
    }
    if (room_for(offered.capacity())) {
        all_kept.fetch_add(offered.capacity(), std::memory_order_relaxed);
        kept_.push_back({std::move(offered), ++process().stamps}); // room reserved in make()
        return true;
    }
    // Past the process's bound: the storage kept longest goes, whichever
    // pool keeps it.
    receive_pool* owner = nullptr;
    std::vector<kept_storage>::iterator oldest{};
    for (receive_pool* pool = process().first; pool != nullptr; pool = pool->next_)
        for (auto it = pool->kept_.begin(); it != pool->kept_.end(); ++it)
            if (owner == nullptr || it->stamp < oldest->stamp) {
                owner = pool;
                oldest = it;
            }
    if (owner == nullptr) return true; // nothing kept anywhere, and still no room
    victim = owner->remove(oldest);
    return false;
}

std::size_t receive_pool::kept() const
{
    const std::lock_guard guard{process().lock};
    return kept_.size();
}

std::size_t receive_pool::kept_bytes() const
{
    const std::lock_guard guard{process().lock};
    std::size_t total = 0;
    for (const kept_storage& k : kept_) total += k.storage.capacity();
    return total;
}

} // namespace zdr::network
