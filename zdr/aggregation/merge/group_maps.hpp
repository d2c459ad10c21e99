// The groups of one aggregation in a node's partial results, and their merge
// across replies.
//
// Six ordered maps by key kind, every key starting with the time bucket
// (the null timestamp sorts first):
//   0 bucket alone
//   1 bucket, string (a view; the empty string sorts first)
//   2 bucket, double (every NaN before every number, all NaNs one group,
//     -0.0 and +0.0 one group)
//   3 bucket, int64
//   4 bucket, timestamp
//   5 bucket, packed group key (a pointer to a block whose first 32-bit
//     little-endian word is its size, itself included; null: no values),
//     blocks ordered as byte strings, size word included
// String and packed keys own no bytes: they point into storage that outlives
// every merge of the table's results.
//
// A map is one vector of (key, state) pairs sorted by key: merging two maps
// is a linear pass, and a merge allocates at most once, never per group. The
// states are group states (group_state.hpp): a count, sum or chosen row sits
// in the 48-byte record beside its key, so a group of an int64 key takes 72
// bytes and moves as a copy of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zdr/aggregation/merge/combine.hpp"
#include "zdr/aggregation/merge/group_key_kind.hpp"
#include "zdr/aggregation/merge/group_state.hpp"
#include "zdr/aggregation/merge/kept_arrays.hpp"
#include "zdr/aggregation/state/kernel_code.hpp"
#include "zdr/aggregation/state/partial_result.hpp"

namespace zdr::query {

struct string_group_key {
    zdr::timespec bucket{};
    const std::uint8_t* begin = nullptr; // null: the empty string
    const std::uint8_t* end = nullptr;
};

struct double_group_key {
    zdr::timespec bucket{};
    double value = 0.0;
};

struct int64_group_key {
    zdr::timespec bucket{};
    std::int64_t value = 0;
};

struct timestamp_group_key {
    zdr::timespec bucket{};
    zdr::timespec value{};
};

struct packed_group_key_ref {
    zdr::timespec bucket{};
    const std::uint8_t* block = nullptr; // null: a key without values
};

struct group_key_less_bucket {
    bool operator()(const zdr::timespec& a, const zdr::timespec& b) const noexcept { return a < b; }
};

// Texts compared as unsigned bytes, a prefix first; inline, for the sorts
// and merges of text keys call it for every pair they look at.
struct group_key_less_string {
    bool operator()(const string_group_key& a, const string_group_key& b) const noexcept
    {
        if (a.bucket != b.bucket) return a.bucket < b.bucket;
        // Texts decoded from one code share their bytes.
        if (a.begin == b.begin && a.end == b.end) return false;
        const auto na = static_cast<std::size_t>(a.end - a.begin);
        const auto nb = static_cast<std::size_t>(b.end - b.begin);
        const std::size_t n = na < nb ? na : nb;
        if (n != 0)
            if (const int c = std::memcmp(a.begin, b.begin, n); c != 0) return c < 0;
        return na < nb;
    }
};

struct group_key_less_double {
    bool operator()(const double_group_key& a, const double_group_key& b) const noexcept;
};

struct group_key_less_int64 {
    bool operator()(const int64_group_key& a, const int64_group_key& b) const noexcept
    {
        if (a.bucket != b.bucket) return a.bucket < b.bucket;
        return a.value < b.value;
    }
};

struct group_key_less_timestamp {
    bool operator()(const timestamp_group_key& a, const timestamp_group_key& b) const noexcept
    {
        if (a.bucket != b.bucket) return a.bucket < b.bucket;
        return a.value < b.value;
    }
};

struct group_key_less_blob {
    bool operator()(const packed_group_key_ref& a, const packed_group_key_ref& b) const noexcept;
};

// The storage of large maps is kept for later maps when a map is
// destroyed, and taken again by the reservations below, so that a map of
// like size writes into memory whose pages are there (kept_arrays.hpp).
// For the value types of the maps below.
namespace group_map_memory {
// `v` (empty, without room) with room for `count` elements, kept room
// first; else as v.reserve(count). Kept room at most a quarter larger is
// taken: the next map of one shape takes the array of its own size, and a
// small map never takes the room a large one (a merge of the small ones)
// needs next.
template <typename T>
void reserve(std::vector<T>& v, std::size_t count)
{
    aggregation::kept_arrays::reserve(v, count, count + count / 4);
}
// `v` cleared, and its room kept where it is large and the bounds allow
// (`v` is then left without room). The whole room counts: its pages were
// written, by this map or by one that had it before.
template <typename T>
void give(std::vector<T>& v) noexcept
{
    aggregation::kept_arrays::give(v, v.capacity() * sizeof(T));
}
} // namespace group_map_memory

// Says that groups are given in strictly ascending key order already.
struct sorted_unique_t {
    explicit sorted_unique_t() = default;
};
inline constexpr sorted_unique_t sorted_unique{};

// Groups sorted by key, unique keys. Reads like an ordered map; building one
// group at a time in random order costs a move of the later groups per
// insertion, so whole replies are built from a range (sorted once).
template <typename Key, typename Less>
class group_map {
public:
    using key_type = Key;
    using mapped_type = aggregation::group_state;
    using value_type = std::pair<Key, aggregation::group_state>;
    using key_compare = Less;
    using storage = std::vector<value_type>;
    using iterator = typename storage::iterator;
    using const_iterator = typename storage::const_iterator;
    using size_type = std::size_t;

    group_map() = default;
    group_map(const group_map&) = default;
    group_map(group_map&&) noexcept = default;
    group_map& operator=(const group_map&) = default;
    group_map& operator=(group_map&& other) noexcept
    {
        if (this != &other) {
            group_map_memory::give(groups_);
            groups_ = std::move(other.groups_);
        }
        return *this;
    }
    ~group_map() { group_map_memory::give(groups_); }

    // On equal keys the first group is kept, as an ordered map's insertion
    // would.
    group_map(std::initializer_list<value_type> groups) : groups_(groups) { sort_unique(); }

    template <typename It>
    group_map(It first, It last) : groups_(first, last)
    {
        sort_unique();
    }

    // The groups given, sorted (stably: of equal keys the first stays).
    explicit group_map(storage&& groups) : groups_(std::move(groups)) { sort_unique(); }

    // Groups this client put in strictly ascending key order itself, taken
    // as they are (never a node's, whose order is only checked).
    group_map(sorted_unique_t, storage&& groups) noexcept : groups_(std::move(groups)) {}

    [[nodiscard]] iterator begin() noexcept { return groups_.begin(); }
    [[nodiscard]] iterator end() noexcept { return groups_.end(); }
    [[nodiscard]] const_iterator begin() const noexcept { return groups_.begin(); }
    [[nodiscard]] const_iterator end() const noexcept { return groups_.end(); }
    [[nodiscard]] size_type size() const noexcept { return groups_.size(); }
    [[nodiscard]] bool empty() const noexcept { return groups_.empty(); }
    [[nodiscard]] key_compare key_comp() const noexcept { return {}; }
    void clear() noexcept { groups_.clear(); }
    void reserve(size_type n) { groups_.reserve(n); }

    [[nodiscard]] iterator lower_bound(const Key& key) noexcept
    {
        return std::lower_bound(groups_.begin(), groups_.end(), key,
                                [](const value_type& g, const Key& k) { return Less{}(g.first, k); });
    }
    [[nodiscard]] const_iterator lower_bound(const Key& key) const noexcept
    {
        return std::lower_bound(groups_.begin(), groups_.end(), key,
                                [](const value_type& g, const Key& k) { return Less{}(g.first, k); });
    }
    [[nodiscard]] iterator find(const Key& key) noexcept
    {
        const auto it = lower_bound(key);
        return it != end() && !Less{}(key, it->first) ? it : end();
    }
    [[nodiscard]] const_iterator find(const Key& key) const noexcept
    {
        const auto it = lower_bound(key);
        return it != end() && !Less{}(key, it->first) ? it : end();
    }
    [[nodiscard]] bool contains(const Key& key) const noexcept { return find(key) != end(); }

    // std::out_of_range when no group has the key.
    [[nodiscard]] mapped_type& at(const Key& key)
    {
        const auto it = find(key);
        if (it == end()) throw std::out_of_range{"no such group"};
        return it->second;
    }
    [[nodiscard]] const mapped_type& at(const Key& key) const
    {
        const auto it = find(key);
        if (it == end()) throw std::out_of_range{"no such group"};
        return it->second;
    }

    // Inserts the group unless its key is present; appending in key order
    // costs no move of other groups.
    template <typename... Args>
    std::pair<iterator, bool> emplace(const Key& key, Args&&... state)
    {
        if (groups_.empty() || Less{}(groups_.back().first, key)) {
            groups_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                                 std::forward_as_tuple(std::forward<Args>(state)...));
            return {std::prev(groups_.end()), true};
        }
        const auto it = lower_bound(key);
        if (!Less{}(key, it->first)) return {it, false};
        return {groups_.emplace(it, std::piecewise_construct, std::forward_as_tuple(key),
                                std::forward_as_tuple(std::forward<Args>(state)...)),
                true};
    }

    // The vector itself, for merges that keep it sorted and unique.
    [[nodiscard]] storage& groups() noexcept { return groups_; }
    [[nodiscard]] const storage& groups() const noexcept { return groups_; }

private:
    void sort_unique()
    {
        const auto same = [](const value_type& a, const value_type& b) { return !Less{}(a.first, b.first); };
        if (std::adjacent_find(groups_.begin(), groups_.end(), same) == groups_.end()) return; // strictly ascending
        // Sorted as (key, place) pairs, small and copied as bytes, then each
        // group moved once to its place: a sort of the groups themselves
        // moves every one of them log n times. Of equal keys the first
        // given stays.
        static_assert(std::is_trivially_copyable_v<Key>);
        std::vector<std::pair<Key, std::size_t>> order;
        order.reserve(groups_.size());
        for (std::size_t i = 0; i < groups_.size(); ++i) order.emplace_back(groups_[i].first, i);
        const auto before = [](const auto& a, const auto& b) {
            if (Less{}(a.first, b.first)) return true;
            if (Less{}(b.first, a.first)) return false;
            return a.second < b.second;
        };
        // Every key starts with its bucket, which the order compares first:
        // groups given in bucket order (a node's reply whose keys were
        // rewritten, as symbol codes into their texts) need each bucket's
        // run sorted alone, a sort of a few groups at a time.
        const auto bucket = [](const Key& k) -> const zdr::timespec& {
            if constexpr (std::is_same_v<Key, zdr::timespec>)
                return k;
            else
                return k.bucket;
        };
        const auto bucket_later = [&](const auto& a, const auto& b) { return bucket(b.first) < bucket(a.first); };
        if (std::adjacent_find(order.begin(), order.end(), bucket_later) != order.end()) {
            std::sort(order.begin(), order.end(), before);
        } else {
            sort_bucket_runs(order, bucket, before);
        }
        storage sorted;
        sorted.reserve(order.size());
        for (const auto& [key, place] : order) {
            if (!sorted.empty() && !Less{}(sorted.back().first, key)) continue;
            sorted.push_back(std::move(groups_[place]));
        }
        groups_.swap(sorted);
    }

    // Sorts each run of one bucket in `order` (its places still the
    // indexes). The buckets of a reply mostly hold the same keys given in
    // the same order, so the order found for one run is tried on the next:
    // kept when it puts the run's keys strictly ascending, checked key by
    // key, else the run is sorted.
    template <typename Bucket, typename Before>
    static void sort_bucket_runs(std::vector<std::pair<Key, std::size_t>>& order, const Bucket& bucket,
                                 const Before& before)
    {
        std::vector<std::size_t> last; // the previous run's offsets in key order
        std::vector<std::pair<Key, std::size_t>> scratch;
        for (auto run = order.begin(); run != order.end();) {
            auto next = run + 1;
            while (next != order.end() && !(bucket(run->first) < bucket(next->first))) ++next;
            const auto n = static_cast<std::size_t>(next - run);
            bool reused = n > 1 && last.size() == n;
            for (std::size_t i = 1; reused && i < n; ++i) reused = Less{}(run[last[i - 1]].first, run[last[i]].first);
            if (reused) {
                scratch.clear();
                for (const std::size_t at : last) scratch.push_back(run[at]);
                std::copy(scratch.begin(), scratch.end(), run);
            } else {
                const std::size_t base = run->second;
                std::sort(run, next, before);
                last.clear();
                for (auto it = run; it != next; ++it) last.push_back(it->second - base);
            }
            run = next;
        }
    }

    storage groups_;
};

using bucket_group_map = group_map<zdr::timespec, group_key_less_bucket>;
using string_group_map = group_map<string_group_key, group_key_less_string>;
using double_group_map = group_map<double_group_key, group_key_less_double>;
using int64_group_map = group_map<int64_group_key, group_key_less_int64>;
using timestamp_group_map = group_map<timestamp_group_key, group_key_less_timestamp>;
using packed_group_map = group_map<packed_group_key_ref, group_key_less_blob>;

// The index is the key kind; a default variant holds an empty map of kind 0.
using group_map_variant = std::variant<bucket_group_map, string_group_map, double_group_map, int64_group_map,
                                       timestamp_group_map, packed_group_map>;

} // namespace zdr::query

namespace zdr::aggregation {

// Merges every group of `source` into `destination` in one forward pass over
// both maps: a group in both gets merge_state(code, destination's state,
// source's state) under the destination's key, a group only in the source
// is inserted with a copy of its state. The source is left as it was (the
// caller clears it). A source of another key kind throws
// std::bad_variant_access before anything changes. Past the call's deadline
// (network/call_deadline.hpp) the merge throws the time-out while it
// merges the shared keys, before any group is inserted.
void merge_group_maps(const query::aggregation_kernel_tag& code, query::group_map_variant& destination,
                      const query::group_map_variant& source);

// Merges `maps` (all of one key kind) into the first, as merge_group_maps
// over them as a binary tree would (level L merges map i + L into map i):
// a key's states merge in that order and the key of the first map that has
// it stays. One pass over all of them that moves each group once into a map
// made for the merged groups; the other maps are left empty. A map of
// another key kind throws std::bad_variant_access before anything changes;
// past the call's deadline the merge throws the time-out, the maps left
// valid but holding part of their groups.
void merge_group_map_tree(const query::aggregation_kernel_tag& code, std::vector<query::group_map_variant>& maps);

// On a map of key kind 0 with two or more groups: folds the states in time
// order (merge_state(code, accumulated, next), starting from the empty state)
// into one group keyed by the null timestamp. Other key kinds, and maps of
// fewer than two groups, are left unchanged. Past the call's deadline it
// throws the time-out and leaves the map as it was.
void fold_time_groups(const query::aggregation_kernel_tag& code, query::group_map_variant& groups);

} // namespace zdr::aggregation
