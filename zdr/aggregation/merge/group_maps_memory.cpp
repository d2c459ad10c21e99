#include <chrono>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "zdr/aggregation/merge/group_maps.hpp"

namespace zdr::query::group_map_memory {

namespace {

// The storage of large group maps, kept for the next maps of the process:
// a GROUP BY under time buckets reads each node's groups into a map and
// merges them into one more per aggregation (some 10 MB each for 144,000
// groups), and fresh memory takes a page fault and a clearing per page on
// its first write, on the threads that read and merge. A kept array has its
// pages: the maps of a like statement after it are written with no fault.
// Arrays under keep_from_bytes are freed as before; at most
// keep_limit_bytes of room are held in all; an array not taken
// again within keep_for is freed at a later release, so that the process's
// resident size stays above its live maps only while such statements
// follow one another.
constexpr std::size_t keep_from_bytes = std::size_t{1} << 20;
constexpr std::size_t keep_limit_bytes = std::size_t{256} << 20;
constexpr std::size_t keep_most_arrays = 128;
constexpr auto keep_for = std::chrono::seconds{10};

struct kept_bytes {
    std::mutex lock;
    std::size_t held = 0;
};

// Lives as long as the process (never destroyed, so that a map freed late
// at exit, on another thread, still finds it).
[[nodiscard]] kept_bytes& kept_total() noexcept
{
    static kept_bytes* const total = new kept_bytes;
    return *total;
}

template <typename T>
struct kept_arrays {
    struct kept {
        std::vector<T> array;
        std::size_t bytes = 0;
        std::chrono::steady_clock::time_point since{};
    };
    std::vector<kept> arrays;

    [[nodiscard]] static kept_arrays& of() noexcept
    {
        static kept_arrays* const k = new kept_arrays;
        return *k;
    }
};

} // namespace

template <typename T>
void reserve(std::vector<T>& v, std::size_t count)
{
    if (v.capacity() == 0 && count != 0 && count <= keep_limit_bytes / sizeof(T) &&
        count * sizeof(T) >= keep_from_bytes) {
        std::vector<T> taken;
        {
            kept_bytes& total = kept_total();
            const std::lock_guard held{total.lock};
            auto& arrays = kept_arrays<T>::of().arrays;
            // The smallest that is large enough, and at most a quarter
            // larger: the next map of one shape takes the array of its own
            // size, and a small map never takes the room a large one (a
            // merge of the small ones) needs next.
            const std::size_t most = count + count / 4;
            std::size_t best = arrays.size();
            for (std::size_t i = 0; i < arrays.size(); ++i) {
                const std::size_t room = arrays[i].array.capacity();
                if (room >= count && room <= most && (best == arrays.size() || room < arrays[best].array.capacity()))
                    best = i;
            }
            if (best != arrays.size()) {
                taken = std::move(arrays[best].array);
                total.held -= arrays[best].bytes;
                arrays[best] = std::move(arrays.back());
                arrays.pop_back();
            }
        }
        if (taken.capacity() != 0) {
            // Moved elements stay where the caller had them; `v` holds none.
            v.swap(taken);
        }
    }
    v.reserve(count);
}

template <typename T>
void give(std::vector<T>& v) noexcept
{
    // The whole room counts: its pages were written, by this map or by the
    // one that had it before.
    const std::size_t bytes = v.capacity() * sizeof(T);
    if (bytes < keep_from_bytes) return;
    v.clear();
    // Arrays kept too long are freed outside the lock, on this thread.
    std::vector<std::vector<T>> expired;
    {
        kept_bytes& total = kept_total();
        const std::lock_guard held{total.lock};
        auto& arrays = kept_arrays<T>::of().arrays;
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = arrays.size(); i-- > 0;) {
            if (now - arrays[i].since < keep_for) continue;
            total.held -= arrays[i].bytes;
            try {
                expired.push_back(std::move(arrays[i].array));
            } catch (...) {
                // Freed here instead.
                std::vector<T>{}.swap(arrays[i].array);
            }
            std::swap(arrays[i], arrays.back());
            arrays.pop_back();
        }
        if (total.held + bytes > keep_limit_bytes || arrays.size() >= keep_most_arrays) return;
        if (arrays.capacity() == 0) {
            try {
                arrays.reserve(keep_most_arrays);
            } catch (...) {
                return;
            }
        }
        arrays.push_back({std::move(v), bytes, now});
        total.held += bytes;
    }
}

template void reserve(std::vector<bucket_group_map::value_type>&, std::size_t);
template void give(std::vector<bucket_group_map::value_type>&) noexcept;
template void reserve(std::vector<string_group_map::value_type>&, std::size_t);
template void give(std::vector<string_group_map::value_type>&) noexcept;
template void reserve(std::vector<double_group_map::value_type>&, std::size_t);
template void give(std::vector<double_group_map::value_type>&) noexcept;
template void reserve(std::vector<int64_group_map::value_type>&, std::size_t);
template void give(std::vector<int64_group_map::value_type>&) noexcept;
template void reserve(std::vector<timestamp_group_map::value_type>&, std::size_t);
template void give(std::vector<timestamp_group_map::value_type>&) noexcept;
template void reserve(std::vector<packed_group_map::value_type>&, std::size_t);
template void give(std::vector<packed_group_map::value_type>&) noexcept;

} // namespace zdr::query::group_map_memory
