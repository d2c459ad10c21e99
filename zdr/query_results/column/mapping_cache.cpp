/*
 * Stores released mappings in order of age and hands them out again by size. Under one lock, take
 * and keep first drop what waited too long, then search the rest or make room and append. The byte
 * total must match the list, so each removal or insertion updates both.
 */
#include "zdr/query_results/column/mapping_cache.hpp"

#include <new>

namespace zdr::query {

mapping_cache::~mapping_cache()
{
    for (const kept& k : kept_) give_back_(k.memory, k.bytes);
}

void mapping_cache::give_back_at(std::size_t k) noexcept
{
    give_back_(kept_[k].memory, kept_[k].bytes);
    bytes_ -= kept_[k].bytes;
    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(k));
}

void mapping_cache::expire(clock::time_point now) noexcept
{
    while (!kept_.empty() && now - kept_.front().since > limits_.keep_for) give_back_at(0);
}

mapping_cache::taken mapping_cache::take(std::size_t bytes, clock::time_point now, bool exact)
{
    std::lock_guard guard{lock_};
    expire(now);
    // For 100 bytes asked, sizes 100 to 125 fit; of kept 120 and 105 the 105 is taken, and among
    // equal sizes the oldest.
    const std::size_t most = exact ? bytes : bytes + bytes / 4;
    std::size_t best = kept_.size();
    for (std::size_t k = 0; k < kept_.size(); ++k) {
        const std::size_t size = kept_[k].bytes;
        if (size < bytes || size > most) continue;
        if (best == kept_.size() || size < kept_[best].bytes) best = k;
    }
    if (best == kept_.size()) return {};
    const taken out{kept_[best].memory, kept_[best].bytes};
    bytes_ -= out.bytes;
    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
    return out;
}

bool mapping_cache::keep(void* memory, std::size_t bytes, clock::time_point now)
{
    std::lock_guard guard{lock_};
    expire(now);
    // After false the cache does not hold the mapping, so it is still the caller's to release.
    if (bytes > limits_.limit_bytes || limits_.limit_count == 0) return false;
    while (!kept_.empty() && (bytes_ + bytes > limits_.limit_bytes || kept_.size() >= limits_.limit_count))
        give_back_at(0);
    // Growing the vector may fail; the total is raised only afterwards, so it still matches the
    // list.
    try {
        kept_.push_back({memory, bytes, now});
    } catch (const std::bad_alloc&) {
        return false;
    }
    bytes_ += bytes;
    return true;
}

std::size_t mapping_cache::kept_bytes() const
{
    std::lock_guard guard{lock_};
    return bytes_;
}

std::size_t mapping_cache::kept_count() const
{
    std::lock_guard guard{lock_};
    return kept_.size();
}

} // namespace zdr::query
