#include "zdr/aggregation/merge/flat_groups.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zdr/aggregation/merge/kept_arrays.hpp"
#include "zdr/aggregation/merge/merge_state.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::aggregation {

void fail_state_of_no_group() { throw_internal_error("a state of no group"); }

namespace {

[[nodiscard]] std::uint64_t mix(std::uint64_t h, std::uint64_t v) noexcept
{
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

[[nodiscard]] std::uint64_t time_hash(const zdr::timespec& t) noexcept
{
    return mix(static_cast<std::uint64_t>(t.tv_sec) * 0xff51afd7ed558ccdull, static_cast<std::uint64_t>(t.tv_nsec));
}

[[nodiscard]] std::uint64_t bytes_hash(const std::uint8_t* begin, std::size_t size) noexcept
{
    return std::hash<std::string_view>{}(std::string_view{reinterpret_cast<const char*>(begin), size});
}

} // namespace

std::size_t group_key_hash::operator()(const zdr::timespec& k) const noexcept { return time_hash(k); }

std::size_t group_key_hash::operator()(const string_group_key& k) const noexcept
{
    const std::size_t size = k.begin == nullptr ? 0 : static_cast<std::size_t>(k.end - k.begin);
    return mix(time_hash(k.bucket), size == 0 ? 0 : bytes_hash(k.begin, size));
}

std::size_t group_key_hash::operator()(const double_group_key& k) const noexcept
{
    // Every NaN one group, -0.0 and 0.0 one group, as the order has them.
    const double v = std::isnan(k.value) ? std::numeric_limits<double>::quiet_NaN() : k.value == 0.0 ? 0.0 : k.value;
    return mix(time_hash(k.bucket), std::bit_cast<std::uint64_t>(v));
}

std::size_t group_key_hash::operator()(const int64_group_key& k) const noexcept
{
    return mix(time_hash(k.bucket), static_cast<std::uint64_t>(k.value));
}

std::size_t group_key_hash::operator()(const timestamp_group_key& k) const noexcept
{
    return mix(time_hash(k.bucket), time_hash(k.value));
}

std::size_t group_key_hash::operator()(const packed_group_key_ref& k) const noexcept
{
    if (k.block == nullptr) return time_hash(k.bucket);
    std::uint32_t size = 0;
    std::memcpy(&size, k.block, 4);
    return mix(time_hash(k.bucket), bytes_hash(k.block, size));
}

namespace {

// The key hashes spread over all 64 bits (the index is placed by the top
// ones): the finalizer of a well-known 64-bit mixer.
[[nodiscard]] std::uint64_t spread(std::uint64_t h) noexcept
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

[[nodiscard]] std::size_t slot_of(std::uint64_t tag, unsigned bits) noexcept
{
    return static_cast<std::size_t>(tag >> (32 - bits));
}

} // namespace

template <typename Key>
void flat_groups<Key>::grow_index(std::size_t groups)
{
    // At most half full; 2^32 slots at most, as the tags place them.
    unsigned bits = std::max(slot_bits_, 4u);
    while (bits < 32 && (std::size_t{1} << bits) < 2 * groups) ++bits;
    if ((std::size_t{1} << bits) < 2 * groups) throw std::length_error{"too many groups"};
    if (bits == slot_bits_ && !slots_.empty()) return;
    // Kept room first (kept_arrays.hpp): the index of a million groups is
    // tens of MB, whose pages would be new at every statement.
    const std::size_t count = std::size_t{1} << bits;
    std::vector<std::uint64_t> slots;
    kept_arrays::reserve(slots, count, count + count / 4);
    slots.assign(count, 0);
    const std::size_t mask = slots.size() - 1;
    const auto place = [&](std::uint64_t held) {
        std::size_t at = slot_of(held >> 32, bits);
        while (slots[at] != 0) at = (at + 1) & mask;
        slots[at] = held;
    };
    if (slots_.empty()) {
        // A joined table: its groups are indexed from their keys.
        for (std::size_t g = 0; g < keys_.size(); ++g) place((hash_of(keys_[g]) >> 32) << 32 | (g + 1));
    } else {
        for (const std::uint64_t held : slots_)
            if (held != 0) place(held);
    }
    slots_.swap(slots);
    slot_bits_ = bits;
    kept_arrays::give(slots, slots.capacity() * sizeof(std::uint64_t));
}

template <typename Key>
void flat_groups<Key>::drop_index() noexcept
{
    kept_arrays::give(slots_, slots_.capacity() * sizeof(std::uint64_t));
    std::vector<std::uint64_t>{}.swap(slots_);
    slot_bits_ = 0;
}

template <typename Key>
void flat_groups<Key>::reserve_index(std::size_t groups)
{
    grow_index(std::max(groups, keys_.size()) + 1);
}

template <typename Key>
void flat_groups<Key>::reserve_keys(std::size_t more)
{
    if (keys_.capacity() - keys_.size() >= more) return;
    keys_.reserve(std::max(keys_.size() + more, keys_.capacity() + keys_.capacity() / 2));
}

template <typename Key>
std::uint64_t flat_groups<Key>::hash_of(const Key& key) noexcept
{
    return spread(group_key_hash{}(key));
}

template <typename Key>
std::uint32_t flat_groups<Key>::find_or_add_one(const Key& key, std::uint64_t h)
{
    const std::uint64_t tag = h >> 32;
    const std::size_t mask = slots_.size() - 1;
    const group_key_equal equal;
    for (std::size_t at = slot_of(tag, slot_bits_);; at = (at + 1) & mask) {
        const std::uint64_t held = slots_[at];
        if (held == 0) {
            // A slot holds 1 + the group: the last index is not one.
            if (keys_.size() == std::numeric_limits<std::uint32_t>::max()) throw std::length_error{"too many groups"};
            // Room for the key is reserved: nothing below throws.
            const auto g = static_cast<std::uint32_t>(keys_.size());
            keys_.push_back(key);
            slots_[at] = tag << 32 | (std::uint64_t{g} + 1);
            return g;
        }
        if (held >> 32 == tag) {
            const auto g = static_cast<std::uint32_t>((held & 0xffffffffu) - 1);
            if (equal(keys_[g], key)) return g;
        }
    }
}

template <typename Key>
void flat_groups<Key>::find_or_add(std::span<const Key> keys, std::vector<std::uint32_t>& groups)
{
    groups.resize(keys.size());
    std::vector<std::uint64_t> hashes(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) hashes[i] = hash_of(keys[i]);
    find_or_add(keys, hashes, groups);
}

template <typename Key>
void flat_groups<Key>::find_or_add(std::span<const Key> keys, std::span<const std::uint64_t> hashes,
                                   std::span<std::uint32_t> groups)
{
    if (hashes.size() != keys.size() || groups.size() != keys.size()) throw_internal_error("keys without their hashes");
    // Room for every key first: adding one after its index entry cannot throw.
    reserve_keys(keys.size());
    // Most replies hold the groups of the others again: room for the larger
    // of the two, more only as new groups come.
    grow_index(std::max(keys_.size(), keys.size()) + 1);
    // The slot of a key a few rows on is asked for ahead: the index is
    // reached at random.
    constexpr std::size_t ahead = 16;
    // The nodes list their groups in one order, and a reply's keys are
    // added in its order: a reply's next key is most often the group after
    // the one its last key found, which is tried first, by its key alone.
    const group_key_equal equal;
    std::size_t next = keys_.size();
    network::deadline_check deadline;
    try {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            deadline.step();
            if (next < keys_.size() && equal(keys_[next], keys[i])) {
                groups[i] = static_cast<std::uint32_t>(next++);
                continue;
            }
            if (i + ahead < keys.size()) __builtin_prefetch(&slots_[slot_of(hashes[i + ahead] >> 32, slot_bits_)]);
            // Halfway there, that slot has come: the key it names is asked
            // for too (a reply's keys are mostly held already).
            if (i + ahead / 2 < keys.size()) {
                const std::uint64_t held = slots_[slot_of(hashes[i + ahead / 2] >> 32, slot_bits_)];
                if (held != 0) __builtin_prefetch(keys_.data() + ((held & 0xffffffffu) - 1));
            }
            // Half full at most, with room for one more group.
            if (2 * (keys_.size() + 1) > slots_.size()) grow_index(2 * (keys_.size() + 1));
            groups[i] = find_or_add_one(keys[i], hashes[i]);
            next = std::size_t{groups[i]} + 1;
        }
    } catch (...) {
        // The groups added so far keep a state in every aggregation.
        grow();
        throw;
    }
    grow();
}

template <typename Key>
flat_groups<Key>::~flat_groups()
{
    recycle();
}

template <typename Key>
flat_groups<Key>::flat_groups(flat_groups&& other) noexcept
    : aggregations_{other.aggregations_},
      keys_{std::move(other.keys_)},
      slots_{std::move(other.slots_)},
      slot_bits_{std::exchange(other.slot_bits_, 0)},
      states_{std::move(other.states_)}
{
    other.keys_.clear();
    other.slots_.clear();
    other.states_.clear();
}

template <typename Key>
flat_groups<Key>& flat_groups<Key>::operator=(flat_groups&& other) noexcept
{
    if (this == &other) return *this;
    recycle();
    aggregations_ = other.aggregations_;
    keys_ = std::move(other.keys_);
    slots_ = std::move(other.slots_);
    slot_bits_ = std::exchange(other.slot_bits_, 0);
    states_ = std::move(other.states_);
    other.keys_.clear();
    other.slots_.clear();
    other.states_.clear();
    return *this;
}

template <typename Key>
void flat_groups<Key>::recycle() noexcept
{
    // A finished table's large arrays are kept for the next large merge,
    // counted by the elements they wrote (kept_arrays.hpp).
    kept_arrays::give(states_, states_.size() * sizeof(group_state));
    kept_arrays::give(keys_, keys_.size() * sizeof(Key));
    std::vector<aggregation::group_state>{}.swap(states_);
    std::vector<Key>{}.swap(keys_);
    drop_index();
}

template <typename Key>
void flat_groups<Key>::reserve(std::size_t groups)
{
    kept_arrays::reserve(keys_, groups);
    kept_arrays::reserve(states_, groups * aggregations_);
}

template <typename Key>
void flat_groups<Key>::grow()
{
    states_.resize(keys_.size() * aggregations_);
}

template <typename Key>
void flat_groups<Key>::merge(std::size_t code, std::size_t a, std::span<const std::uint32_t> groups,
                             std::span<aggregation::group_state> states, std::uint32_t reply)
{
    const reply_column column{code, a, states};
    merge(std::span<const reply_column>{&column, 1}, groups, reply);
}

template <typename Key>
void flat_groups<Key>::merge(std::span<const reply_column> columns, std::span<const std::uint32_t> groups,
                             std::uint32_t reply)
{
    for (const reply_column& c : columns)
        if (groups.size() != c.states.size() || c.aggregation >= aggregations_)
            throw_internal_error("states without groups");
    const std::uint32_t stamp = reply + 1;
    // The groups of a reply come in the node's order, not the table's: the
    // states of the groups a few rows on are asked for ahead.
    constexpr std::size_t ahead = 8;
    network::deadline_check deadline;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        deadline.step();
        if (groups[i] >= keys_.size()) throw_internal_error("a state of no group");
        if (i + ahead < groups.size() && groups[i + ahead] < keys_.size()) {
            const std::size_t next = std::size_t{groups[i + ahead]} * aggregations_;
            __builtin_prefetch(states_.data() + next, 1);
            __builtin_prefetch(states_.data() + next + aggregations_ - 1, 1);
        }
        for (const reply_column& c : columns) {
            const std::size_t at = std::size_t{groups[i]} * aggregations_ + c.aggregation;
            aggregation::group_state& held = states_[at];
            if (held.mark() == stamp) continue;
            // An empty state yields to whatever a node answered (an accepted
            // state, the empty or the invalid one), as merge_state has it.
            if (held.tag() == aggregation::alt::empty)
                held = std::move(c.states[i]);
            else
                aggregation::merge_state_into(c.code, held, c.states[i]);
            held.set_mark(stamp);
        }
    }
}

template <typename Key>
flat_groups<Key> flat_groups<Key>::joined(std::span<flat_groups> parts, std::size_t aggregations)
{
    flat_groups<Key> table{aggregations};
    std::size_t groups = 0;
    for (const flat_groups& p : parts) {
        if (p.aggregations_ != aggregations) throw_internal_error("parts of other aggregations");
        groups += p.keys_.size();
    }
    if (groups >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error{"too many groups"};
    table.reserve(groups);
    network::deadline_check deadline{1};
    for (flat_groups& p : parts) {
        deadline.step();
        table.keys_.insert(table.keys_.end(), p.keys_.begin(), p.keys_.end());
        table.states_.insert(table.states_.end(), std::make_move_iterator(p.states_.begin()),
                             std::make_move_iterator(p.states_.end()));
        p = flat_groups{aggregations};
    }
    return table;
}

namespace {

// The (key, group) pairs of `keys` in key order, sorted as pairs copied as
// bytes: the keys are unique, so no two compare equal and the order is
// total.
template <typename Key, typename Less>
[[nodiscard]] std::vector<std::pair<Key, std::uint32_t>> sorted_groups(const std::vector<Key>& keys)
{
    const Less less;
    static_assert(std::is_trivially_copyable_v<Key>);
    std::vector<std::pair<Key, std::uint32_t>> order;
    order.reserve(keys.size());
    for (std::size_t g = 0; g < keys.size(); ++g) order.emplace_back(keys[g], static_cast<std::uint32_t>(g));
    std::sort(order.begin(), order.end(), [&](const auto& x, const auto& y) { return less(x.first, y.first); });
    return order;
}

// The groups of int64 keys of one bucket (a GROUP BY without time buckets)
// in the order of their values, signed: a radix sort of the values with
// their sign bit flipped, a byte a pass, stable. The keys are unique, so
// this is the order of their comparison. False when the buckets differ.
[[nodiscard]] bool int64_value_order(const std::vector<int64_group_key>& keys, std::vector<std::uint32_t>& out)
{
    bool ascending = true;
    for (std::size_t g = 0; g < keys.size(); ++g) {
        if (keys[g].bucket != keys.front().bucket) return false;
        if (g != 0 && keys[g].value < keys[g - 1].value) ascending = false;
    }
    out.clear();
    out.reserve(keys.size());
    // Groups added in key order (as nodes that send their groups sorted
    // have them) are their own order.
    if (ascending) {
        for (std::size_t g = 0; g < keys.size(); ++g) out.push_back(static_cast<std::uint32_t>(g));
        return true;
    }
    struct entry {
        std::uint64_t bits;
        std::uint32_t group;
    };
    std::vector<entry> a(keys.size());
    std::vector<entry> b(keys.size());
    // The counts of every byte in one pass over the values.
    std::vector<std::array<std::size_t, 257>> counts(8, std::array<std::size_t, 257>{});
    for (std::size_t g = 0; g < keys.size(); ++g) {
        const std::uint64_t bits = static_cast<std::uint64_t>(keys[g].value) ^ (std::uint64_t{1} << 63);
        a[g] = {bits, static_cast<std::uint32_t>(g)};
        for (unsigned byte = 0; byte < 8; ++byte) ++counts[byte][((bits >> (8 * byte)) & 0xff) + 1];
    }
    network::deadline_check deadline{1};
    for (unsigned byte = 0; byte < 8; ++byte) {
        deadline.step();
        std::array<std::size_t, 257>& at = counts[byte];
        const unsigned shift = 8 * byte;
        // A byte all the values share moves nothing.
        if (at[((a.front().bits >> shift) & 0xff) + 1] == a.size()) continue;
        for (std::size_t i = 1; i < 257; ++i) at[i] += at[i - 1];
        for (const entry& e : a) b[at[(e.bits >> shift) & 0xff]++] = e;
        a.swap(b);
    }
    for (const entry& e : a) out.push_back(e.group);
    return true;
}

} // namespace

template <typename Key>
std::vector<std::uint32_t> flat_groups<Key>::take_key_order()
{
    drop_index();
    std::vector<std::uint32_t> groups;
    if constexpr (std::is_same_v<Key, int64_group_key>)
        if (!keys_.empty() && int64_value_order(keys_, groups)) return groups;
    const auto order = sorted_groups<Key, typename map_type::key_compare>(keys_);
    groups.reserve(order.size());
    for (const auto& entry : order) groups.push_back(entry.second);
    return groups;
}

// The steps of key_rows (named: its jobs capture them).
namespace flat_groups_detail {

// The sorted parts cut into `ranges` ranges of keys at keys sampled from
// them, so that each range merges as a job of its own. starts[r * parts +
// p] is where range r begins in part p; first_rows[r] the row of its first
// key (the keys below it in every part).
struct key_ranges {
    std::vector<std::size_t> starts;
    std::vector<std::uint32_t> first_rows;
};

template <typename Key, typename Less>
key_ranges cut_key_ranges(const std::vector<std::vector<Key>>& sorted, std::size_t ranges)
{
    const Less less;
    constexpr std::size_t samples_a_part = 16;
    std::vector<Key> samples;
    for (const std::vector<Key>& part : sorted)
        for (std::size_t i = 0; i < part.size(); i += std::max<std::size_t>(1, part.size() / samples_a_part))
            samples.push_back(part[i]);
    std::sort(samples.begin(), samples.end(), less);
    const std::size_t parts = sorted.size();
    key_ranges out{std::vector<std::size_t>((ranges + 1) * parts), std::vector<std::uint32_t>(ranges + 1, 0)};
    for (std::size_t r = 0; r <= ranges; ++r) {
        std::size_t below = 0;
        for (std::size_t p = 0; p < parts; ++p) {
            std::size_t at = 0;
            if (r == ranges || samples.empty())
                at = r == 0 ? 0 : sorted[p].size();
            else if (r != 0)
                at = static_cast<std::size_t>(
                    std::lower_bound(sorted[p].begin(), sorted[p].end(), samples[r * samples.size() / ranges], less) -
                    sorted[p].begin());
            out.starts[r * parts + p] = at;
            below += at;
        }
        out.first_rows[r] = static_cast<std::uint32_t>(below);
    }
    return out;
}

// Range r of the sorted parts merged by a tree of losers over the parts
// (padded to a power of two with parts that are done): each row costs one
// comparison a level. Part p's group orders[p][i] (its i-th key) gets its
// row in rows[p].
template <typename Key, typename Less>
void merge_key_range(const std::vector<std::vector<Key>>& sorted, const std::vector<std::vector<std::uint32_t>>& orders,
                     const key_ranges& cut, std::size_t r, std::vector<std::vector<std::uint32_t>>& rows)
{
    const Less less;
    const std::size_t parts = sorted.size();
    const std::size_t leaves = std::bit_ceil(std::max<std::size_t>(parts, 1));
    std::vector<std::size_t> at(leaves, 0);
    std::vector<std::size_t> end(leaves, 0);
    for (std::size_t p = 0; p < parts; ++p) {
        at[p] = cut.starts[r * parts + p];
        end[p] = cut.starts[(r + 1) * parts + p];
    }
    const auto done = [&](std::size_t p) { return at[p] == end[p]; };
    // Whether part a's next key comes before part b's (no two are equal).
    const auto before = [&](std::size_t a, std::size_t b) {
        if (done(a)) return false;
        if (done(b)) return true;
        return less(sorted[a][at[a]], sorted[b][at[b]]);
    };
    std::vector<std::size_t> losers(leaves);
    {
        std::vector<std::size_t> winners(2 * leaves);
        for (std::size_t p = 0; p < leaves; ++p) winners[leaves + p] = p;
        for (std::size_t n = leaves - 1; n >= 1; --n) {
            const std::size_t a = winners[2 * n];
            const std::size_t b = winners[2 * n + 1];
            const bool first = before(a, b);
            winners[n] = first ? a : b;
            losers[n] = first ? b : a;
        }
        losers[0] = winners[1];
    }
    network::deadline_check deadline;
    for (std::uint32_t row = cut.first_rows[r]; row < cut.first_rows[r + 1]; ++row) {
        deadline.step();
        std::size_t w = losers[0];
        rows[w][orders[w][at[w]]] = row;
        ++at[w];
        for (std::size_t n = (leaves + w) / 2; n >= 1; n /= 2)
            if (before(losers[n], w)) std::swap(losers[n], w);
        losers[0] = w;
    }
}

} // namespace flat_groups_detail

template <typename Key>
std::vector<std::vector<std::uint32_t>> flat_groups<Key>::key_rows(std::span<flat_groups> parts,
                                                                   const job_runner& run_jobs)
{
    using namespace flat_groups_detail;
    using less = typename map_type::key_compare;
    std::size_t groups = 0;
    for (const flat_groups& p : parts) groups += p.keys_.size();
    if (groups >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error{"too many groups"};
    // Each part's groups in key order.
    std::vector<std::vector<std::uint32_t>> orders(parts.size());
    run_jobs(parts.size(), [&](std::size_t p) { orders[p] = parts[p].take_key_order(); });
    std::vector<std::vector<std::uint32_t>> rows(parts.size());
    for (std::size_t p = 0; p < parts.size(); ++p) rows[p].resize(parts[p].keys_.size());
    // Parts that hold ranges of keys one after another (every key of a part
    // before every key of the next part that holds any, as a merge that
    // splits its groups by key range makes them) need no merge: a part's
    // rows follow those of the parts before it.
    const less before;
    bool ranged = true;
    const Key* last = nullptr;
    for (std::size_t p = 0; p < parts.size() && ranged; ++p) {
        if (orders[p].empty()) continue;
        const std::vector<Key>& keys = parts[p].keys_;
        if (last != nullptr && !before(*last, keys[orders[p].front()])) ranged = false;
        last = &keys[orders[p].back()];
    }
    if (ranged) {
        std::vector<std::uint32_t> first_rows(parts.size(), 0);
        for (std::size_t p = 1; p < parts.size(); ++p)
            first_rows[p] = first_rows[p - 1] + static_cast<std::uint32_t>(orders[p - 1].size());
        run_jobs(parts.size(), [&](std::size_t p) {
            network::deadline_check deadline{1};
            deadline.step();
            const std::vector<std::uint32_t>& order = orders[p];
            for (std::size_t i = 0; i < order.size(); ++i)
                rows[p][order[i]] = first_rows[p] + static_cast<std::uint32_t>(i);
        });
        return rows;
    }
    // Else each part's keys copied in key order, so that the merge reads
    // each part as one stream.
    std::vector<std::vector<Key>> sorted(parts.size());
    run_jobs(parts.size(), [&](std::size_t p) {
        sorted[p].reserve(orders[p].size());
        for (const std::uint32_t g : orders[p]) sorted[p].push_back(parts[p].keys_[g]);
    });
    constexpr std::size_t ranges = 16;
    const key_ranges cut = cut_key_ranges<Key, less>(sorted, ranges);
    run_jobs(ranges, [&](std::size_t r) { merge_key_range<Key, less>(sorted, orders, cut, r, rows); });
    return rows;
}

template <typename Key>
std::vector<typename flat_groups<Key>::map_type> flat_groups<Key>::take_sorted_maps()
{
    const auto order = sorted_groups<Key, typename map_type::key_compare>(keys_);
    std::vector<typename map_type::storage> groups(aggregations_);
    for (auto& g : groups) g.reserve(order.size());
    network::deadline_check deadline;
    for (const auto& [key, g] : order) {
        deadline.step();
        aggregation::group_state* held = states_.data() + std::size_t{g} * aggregations_;
        for (std::size_t a = 0; a < aggregations_; ++a) groups[a].emplace_back(key, std::move(held[a]));
    }
    keys_.clear();
    drop_index();
    std::vector<aggregation::group_state>{}.swap(states_);
    std::vector<map_type> maps;
    maps.reserve(aggregations_);
    for (auto& g : groups) maps.emplace_back(std::move(g));
    return maps;
}

flat_groups_variant make_flat_groups(std::uint8_t kind, std::size_t aggregations)
{
    return query::with_group_key(query::group_key_kind_of(kind).value_or(query::group_key_kind::bucket),
                                 [&]<typename Key>(std::type_identity<Key>) {
                                     return flat_groups_variant{std::in_place_type<flat_groups<Key>>, aggregations};
                                 });
}

template class flat_groups<zdr::timespec>;
template class flat_groups<string_group_key>;
template class flat_groups<double_group_key>;
template class flat_groups<int64_group_key>;
template class flat_groups<timestamp_group_key>;
template class flat_groups<packed_group_key_ref>;

} // namespace zdr::aggregation
