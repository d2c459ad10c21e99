// The partial aggregation state behind each row of a result column, keyed
// by the row's timestamp, so that the states of several sources can still be
// merged after the rows were made, digests without a finished value can still
// be queried, and symbol codes inside states can be decoded.
//
// An ordered multimap: ascending by timestamp (seconds, then nanoseconds,
// signed); equal keys allowed, each new entry placed after the entries with
// an equal key. Inserting copies (or moves) the state in; copying the map
// copies every state. An empty map allocates nothing.
//
// The entries lie in one vector: a column files a state per row, a million
// rows and more, nearly always in ascending order, which costs one append
// each and no allocation per entry; a large vector's memory is a kept
// mapping (large_memory.hpp), whose pages the next like result finds
// already there. An entry placed before the last moves the later ones (as
// the rows of the column move for it). An insertion invalidates the
// iterators.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/query_results/column/large_memory.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

// The heap for small vectors, a kept mapping for large ones.
template <typename T>
struct state_vector_allocator {
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;

    state_vector_allocator() = default;
    template <typename U>
    state_vector_allocator(const state_vector_allocator<U>&) noexcept
    {}

    [[nodiscard]] T* allocate(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc{};
        return static_cast<T*>(allocate_result_array(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { release_result_array(p, n * sizeof(T)); }

    template <typename U>
    friend bool operator==(const state_vector_allocator&, const state_vector_allocator<U>&) noexcept
    {
        return true;
    }
};

class partial_state_map {
public:
    using state = aggregation::partial_result;
    using value_type = std::pair<zdr::timespec, state>;
    using container = std::vector<value_type, state_vector_allocator<value_type>>;
    using iterator = container::iterator;
    using const_iterator = container::const_iterator;

    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
    [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
    // Room for `n` entries in all.
    void reserve(std::size_t n) { entries_.reserve(n); }

    [[nodiscard]] iterator begin() noexcept { return entries_.begin(); }
    [[nodiscard]] iterator end() noexcept { return entries_.end(); }
    [[nodiscard]] const_iterator begin() const noexcept { return entries_.begin(); }
    [[nodiscard]] const_iterator end() const noexcept { return entries_.end(); }

    // After every entry whose key is equal or earlier. Ascending keys cost
    // one comparison with the last entry.
    iterator insert_multi(const zdr::timespec& key, const state& s) { return entries_.emplace(place(key), key, s); }
    iterator insert_multi(const zdr::timespec& key, state&& s)
    {
        return entries_.emplace(place(key), key, std::move(s));
    }
    // Each in order, copying each state.
    template <typename It>
    void insert_range(It first, It last)
    {
        for (; first != last; ++first) insert_multi(first->first, first->second);
    }

    // The first entry whose key is later than `key`, or the end.
    [[nodiscard]] iterator upper_bound(const zdr::timespec& key)
    {
        return std::upper_bound(entries_.begin(), entries_.end(), key, later);
    }
    [[nodiscard]] const_iterator upper_bound(const zdr::timespec& key) const
    {
        return std::upper_bound(entries_.begin(), entries_.end(), key, later);
    }

    // Gives the memory back, as an emptied multimap would.
    void clear() noexcept { container{}.swap(entries_); }
    void swap(partial_state_map& other) noexcept { entries_.swap(other.entries_); }

private:
    static bool later(const zdr::timespec& key, const value_type& e) noexcept { return key < e.first; }

    // The end when the key is not earlier than the last key, else the upper
    // bound: either way after the equal keys.
    [[nodiscard]] iterator place(const zdr::timespec& key)
    {
        if (entries_.empty() || !(key < entries_.back().first)) return entries_.end();
        return upper_bound(key);
    }

    container entries_;
};

} // namespace zdr::query
