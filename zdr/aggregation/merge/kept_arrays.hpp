#pragma once

// Large arrays of grouping states and group maps, kept for the next
// statements of the process. A merge of many groups writes hundreds of MB,
// and fresh memory takes a page fault and a clearing per page on its first
// write, on the threads that merge; an array kept here has its pages, so a
// like statement after it writes with no fault. Arrays under
// keep_from_bytes are freed as usual. One pool for every element type:
// what it holds is bounded in all (kept_arrays.cpp), and an array not taken
// again within 10 s is freed at a later give, so a process's resident size
// stays above its live groups only while such statements follow one
// another.

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace zdr::aggregation::kept_arrays {

inline constexpr std::size_t keep_from_bytes = std::size_t{1} << 20;

namespace detail {

// A kept std::vector<T>, owned by the pool while it is kept.
struct room {
    const void* kind = nullptr;
    void* array = nullptr;
    void (*drop)(void*) noexcept = nullptr;
    std::size_t capacity = 0;
};

// The smallest kept room of `kind` for `count` to `most` elements (taken
// out of the pool), or none (`array` null).
[[nodiscard]] room take(const void* kind, std::size_t count, std::size_t most) noexcept;
// Keeps `r`, counted as `bytes`, when the bounds allow: true when the pool
// owns it now. Frees rooms kept too long, of every kind.
[[nodiscard]] bool keep(const room& r, std::size_t bytes) noexcept;
// The most bytes the pool holds.
[[nodiscard]] std::size_t limit_bytes() noexcept;

template <typename T>
inline constexpr char kind_of = 0;

template <typename T>
void drop(void* array) noexcept
{
    delete static_cast<std::vector<T>*>(array);
}

} // namespace detail

// `v` with room for `count` elements: an empty `v` without room first takes
// the smallest kept array of its element type with room for `count` and at
// most `most`.
template <typename T>
void reserve(std::vector<T>& v, std::size_t count, std::size_t most = std::numeric_limits<std::size_t>::max())
{
    if (v.capacity() == 0 && count != 0 && count <= detail::limit_bytes() / sizeof(T) &&
        count * sizeof(T) >= keep_from_bytes) {
        const detail::room r = detail::take(&detail::kind_of<T>, count, most);
        if (r.array != nullptr) {
            auto* kept = static_cast<std::vector<T>*>(r.array);
            v.swap(*kept);
            delete kept;
        }
    }
    v.reserve(count);
}

// `v` cleared, and its room kept, counted as `bytes` (the pages it wrote),
// where it is large and the bounds allow (`v` is then left without room;
// else it keeps its room for its owner to free).
template <typename T>
void give(std::vector<T>& v, std::size_t bytes) noexcept
{
    if (v.capacity() * sizeof(T) < keep_from_bytes) return;
    v.clear();
    auto* kept = new (std::nothrow) std::vector<T>;
    if (kept == nullptr) return;
    kept->swap(v);
    if (!detail::keep({&detail::kind_of<T>, kept, &detail::drop<T>, kept->capacity()}, bytes)) {
        kept->swap(v);
        delete kept;
    }
}

} // namespace zdr::aggregation::kept_arrays
