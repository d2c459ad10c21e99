#include "zdr/network/receive_pool.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

#include <sys/mman.h>

#include <tbb/scalable_allocator.h>

namespace zdr::network {

namespace {

constexpr std::uintptr_t huge_page = 2 * 1024 * 1024;

// The room every pool keeps, summed; changed only under a pool's lock, so a
// pool's own view of what it adds is exact, and pools racing each other may
// pass the bound by at most one buffer each.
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
    pool->kept_.reserve(keep); // give_back never allocates
    return pool;
}

receive_pool::~receive_pool()
{
    for (const buffer& b : kept_) all_kept.fetch_sub(b.capacity(), std::memory_order_relaxed);
}

std::size_t receive_pool::process_kept_bytes() noexcept { return all_kept.load(std::memory_order_relaxed); }

buffer receive_pool::take_largest(std::size_t n)
{
    {
        std::lock_guard guard{lock_};
        // Only a mapping grows without copies (storage given back from
        // elsewhere may be the allocator's).
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->is_mapped() && (best == kept_.end() || it->capacity() > best->capacity())) best = it;
        if (best != kept_.end()) {
            buffer out;
            out.swap(*best);
            kept_.erase(best);
            all_kept.fetch_sub(out.capacity(), std::memory_order_relaxed);
            out.clear();
            return out;
        }
    }
    return new_storage(n, true);
}

buffer receive_pool::take(std::size_t n)
{
    buffer out;
    if (n < min_bytes) return out;
    {
        std::lock_guard guard{lock_};
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->capacity() >= n && (best == kept_.end() || it->capacity() < best->capacity())) best = it;
        if (best != kept_.end()) {
            out.swap(*best);
            kept_.erase(best);
            all_kept.fetch_sub(out.capacity(), std::memory_order_relaxed);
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
    if (b.capacity() < min_bytes || b.capacity() > max_bytes) return;
    buffer kept;
    kept.swap(b);
    kept.clear();
    std::lock_guard guard{lock_};
    if (keep_ == 0) return; // a pool that keeps nothing
    auto smallest = kept_.end();
    if (kept_.size() == keep_) {
        // Full: keep the larger, so that the largest recent reply still fits.
        smallest = std::min_element(kept_.begin(), kept_.end(),
                                    [](const buffer& x, const buffer& y) { return x.capacity() < y.capacity(); });
        if (smallest->capacity() >= kept.capacity()) return;
    }
    // Past the process's bound, this pool's storage of earlier replies is
    // freed first, the longest kept first: what the last reply used is what
    // the next like one takes, and storage a statement long done left would
    // otherwise hold the bound for good. Where other pools hold the bound,
    // freeing this one's would not make room: nothing changes.
    std::size_t own = 0;
    for (const buffer& k : kept_) own += k.capacity();
    if (all_kept.load(std::memory_order_relaxed) - own + kept.capacity() > process_max_bytes) return;
    if (smallest != kept_.end()) drop(smallest);
    while (!kept_.empty() && !room_for(kept.capacity())) drop(kept_.begin());
    if (!room_for(kept.capacity())) return; // freed on leaving
    all_kept.fetch_add(kept.capacity(), std::memory_order_relaxed);
    kept_.push_back(std::move(kept)); // room reserved in make()
}

void receive_pool::drop(std::vector<buffer>::iterator at) noexcept
{
    buffer dropped;
    dropped.swap(*at);
    kept_.erase(at);
    all_kept.fetch_sub(dropped.capacity(), std::memory_order_relaxed);
    // `dropped` is freed on leaving.
}

std::size_t receive_pool::kept() const
{
    std::lock_guard guard{lock_};
    return kept_.size();
}

std::size_t receive_pool::kept_bytes() const
{
    std::lock_guard guard{lock_};
    std::size_t total = 0;
    for (const buffer& b : kept_) total += b.capacity();
    return total;
}

} // namespace zdr::network
