// The partial aggregation state behind each row of a result column, keyed
// by the row's timestamp, so that the states of several sources can still be
// merged after the rows were made, digests without a finished value can still
// be queried, and symbol codes inside states can be decoded.
//
// An ordered multimap: ascending by timestamp (seconds, then nanoseconds,
// signed); equal keys allowed, each new entry placed after the entries with
// an equal key. Inserting copies (or moves) the state in; copying the map
// copies every state. An empty map allocates nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <map>

#include <tbb/scalable_allocator.h>

#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

class partial_state_map {
public:
    using state = aggregation::partial_result;
    using container = std::multimap<zdr::timespec, state, std::less<zdr::timespec>,
                                    tbb::scalable_allocator<std::pair<const zdr::timespec, state>>>;
    using iterator = container::iterator;
    using const_iterator = container::const_iterator;
    using value_type = container::value_type;

    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
    [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }

    [[nodiscard]] iterator begin() noexcept { return entries_.begin(); }
    [[nodiscard]] iterator end() noexcept { return entries_.end(); }
    [[nodiscard]] const_iterator begin() const noexcept { return entries_.begin(); }
    [[nodiscard]] const_iterator end() const noexcept { return entries_.end(); }

    // After every entry whose key is equal or earlier. Ascending keys cost
    // one comparison with the last entry.
    iterator insert_multi(const zdr::timespec& key, const state& s)
    {
        return entries_.emplace_hint(place(key), key, s);
    }
    iterator insert_multi(const zdr::timespec& key, state&& s)
    {
        return entries_.emplace_hint(place(key), key, std::move(s));
    }
    // Each in order, copying each state.
    template <typename It>
    void insert_range(It first, It last)
    {
        for (; first != last; ++first) insert_multi(first->first, first->second);
    }

    // The first entry whose key is later than `key`, or the end.
    [[nodiscard]] iterator upper_bound(const zdr::timespec& key) { return entries_.upper_bound(key); }
    [[nodiscard]] const_iterator upper_bound(const zdr::timespec& key) const { return entries_.upper_bound(key); }

    void clear() noexcept { entries_.clear(); }
    void swap(partial_state_map& other) noexcept { entries_.swap(other.entries_); }

private:
    // The end when the key is not earlier than the last key, else the upper
    // bound: either way after the equal keys.
    [[nodiscard]] iterator place(const zdr::timespec& key)
    {
        if (entries_.empty() || !(key < std::prev(entries_.end())->first)) return entries_.end();
        return entries_.upper_bound(key);
    }

    container entries_;
};

} // namespace zdr::query
