// The groups of one table's aggregations when a GROUP BY has no time
// buckets, held flat: every group has one index, found by one hash of its
// key, and one state per aggregation at that index in one array (the
// states of a group side by side, so that filing them in key order reads
// one run of memory a group). A node's reply is merged column by column into the arrays
// by index, so the cost of a reply grows with its groups alone, whatever
// the number of groups held; the key order the results are filed in is
// made once, at the end, by one sort of the indexes.
//
// Keys are those of group_maps.hpp, with their orders: two keys neither of
// which orders before the other are one group (all NaNs of a double key
// one group, -0.0 and 0.0 one group, an empty text or record one group).
// String and packed keys own no bytes: they point into storage that
// outlives the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "zdr/aggregation/merge/group_maps.hpp"
#include "zdr/aggregation/merge/group_state.hpp"

namespace zdr::aggregation {

// The failed check of a state's group or aggregation, out of line so the
// inline merge loops carry no throw of their own.
[[noreturn, gnu::cold]] void fail_state_of_no_group();

// The keys and maps of group_maps.hpp, which the query engine names.
using query::bucket_group_map;
using query::double_group_key;
using query::double_group_map;
using query::int64_group_key;
using query::int64_group_map;
using query::packed_group_key_ref;
using query::packed_group_map;
using query::string_group_key;
using query::string_group_map;
using query::timestamp_group_key;
using query::timestamp_group_map;

// The group map of each key type.
template <typename Key>
struct group_map_of;
template <>
struct group_map_of<zdr::timespec> {
    using type = bucket_group_map;
};
template <>
struct group_map_of<string_group_key> {
    using type = string_group_map;
};
template <>
struct group_map_of<double_group_key> {
    using type = double_group_map;
};
template <>
struct group_map_of<int64_group_key> {
    using type = int64_group_map;
};
template <>
struct group_map_of<timestamp_group_key> {
    using type = timestamp_group_map;
};
template <>
struct group_map_of<packed_group_key_ref> {
    using type = packed_group_map;
};
template <typename Key>
using map_of_key = typename group_map_of<Key>::type;

// Hash and equality agreeing with the orders of group_maps.hpp.
struct group_key_hash {
    std::size_t operator()(const zdr::timespec& k) const noexcept;
    std::size_t operator()(const string_group_key& k) const noexcept;
    std::size_t operator()(const double_group_key& k) const noexcept;
    std::size_t operator()(const int64_group_key& k) const noexcept;
    std::size_t operator()(const timestamp_group_key& k) const noexcept;
    std::size_t operator()(const packed_group_key_ref& k) const noexcept;
};

struct group_key_equal {
    template <typename Key>
    bool operator()(const Key& a, const Key& b) const noexcept
    {
        const typename map_of_key<Key>::key_compare less;
        return !less(a, b) && !less(b, a);
    }
};

// The keys of one reply column, by key kind (the index is the kind, as in
// group_map_variant).
using group_key_list =
    std::variant<std::vector<zdr::timespec>, std::vector<string_group_key>, std::vector<double_group_key>,
                 std::vector<int64_group_key>, std::vector<timestamp_group_key>, std::vector<packed_group_key_ref>>;

template <typename Key>
class flat_groups {
public:
    using key_type = Key;
    using map_type = map_of_key<Key>;

    explicit flat_groups(std::size_t aggregations = 0) : aggregations_(aggregations) {}
    // A table's large arrays are kept for the next table of the process
    // once it is done with (see reserve): their pages are then there, and a
    // later merge of as many groups writes no fresh memory. Moved from, a
    // table holds nothing.
    ~flat_groups();
    flat_groups(flat_groups&& other) noexcept;
    flat_groups& operator=(flat_groups&& other) noexcept;
    flat_groups(const flat_groups&) = default;
    flat_groups& operator=(const flat_groups&) = default;

    [[nodiscard]] std::size_t size() const noexcept { return keys_.size(); }
    [[nodiscard]] std::size_t aggregations() const noexcept { return aggregations_; }
    [[nodiscard]] const std::vector<Key>& keys() const noexcept { return keys_; }

    // Room for `groups` groups, so that the keys and states need not move
    // as replies add groups up to that many (room no group takes is never
    // written). Large room is taken from the arrays an earlier table of the
    // process left, where one is large enough.
    void reserve(std::size_t groups);

    // Room in the hash index for `groups` groups, so that it need not grow
    // as replies add groups up to that many (its slots are written: sized
    // for the groups expected, not for every group that might come).
    void reserve_index(std::size_t groups);

    // The group of each key, new groups added at the end (with the empty
    // state in every aggregation); `groups` is replaced.
    void find_or_add(std::span<const Key> keys, std::vector<std::uint32_t>& groups);
    // The same with each key's hash_of() given beside it (`hashes` and
    // `groups` of the keys' size, else an internal error), for a caller
    // that spread the keys by their hashes already.
    void find_or_add(std::span<const Key> keys, std::span<const std::uint64_t> hashes, std::span<std::uint32_t> groups);
    // The hash a key is placed by, its bits spread over all 64.
    [[nodiscard]] static std::uint64_t hash_of(const Key& key) noexcept;

    // One table of the groups of `parts` (all of `aggregations`
    // aggregations), each part's groups after those of the parts before it,
    // their keys and states (with their marks) moved in; the parts are left empty. No
    // two parts may hold one key. The hash index is made anew when a key is
    // next looked for.
    [[nodiscard]] static flat_groups joined(std::span<flat_groups> parts, std::size_t aggregations);

    // Runs job(0) .. job(count - 1), each once, perhaps several at once,
    // and returns when all are done (a job's exception comes out).
    using job_runner = std::function<void(std::size_t count, const std::function<void(std::size_t)>& job)>;

    // The row in key order of every group of `parts` (no two parts hold
    // one key): part p's group g is row rows[p][g] of all the parts'
    // groups. Each part is sorted as a job of `run_jobs`, then the sorted
    // parts are merged, ranges of keys as jobs too; each part's hash index
    // is given back (no group can be added after), its keys and states
    // stay. Past the call's deadline it throws the time-out.
    [[nodiscard]] static std::vector<std::vector<std::uint32_t>> key_rows(std::span<flat_groups> parts,
                                                                          const job_runner& run_jobs);

    // One reply column of aggregation `a`: `states[i]` merged into the state
    // of group `groups[i]` under kernel `code`, moved in where the group has
    // none yet. Of two states of one group in one reply (`reply` numbers
    // the replies from 0) the first is kept, as the node's own first.
    // Past the call's deadline it throws the time-out.
    void merge(std::size_t code, std::size_t a, std::span<const std::uint32_t> groups,
               std::span<aggregation::group_state> states, std::uint32_t reply);

    // Several reply columns over the same groups (in the order of
    // `groups`), merged group by group: each column as merge() merges it
    // alone, with the states of one group reached together.
    struct reply_column {
        std::size_t code = 0;
        std::size_t aggregation = 0;
        std::span<aggregation::group_state> states;
    };
    void merge(std::span<const reply_column> columns, std::span<const std::uint32_t> groups, std::uint32_t reply);

    // One state of aggregation `a` of reply `reply` merged into group `g`
    // as merge() merges each (its state taken where the group has none;
    // of two states of one group in one reply the first kept); `g` and `a`
    // are checked (an internal error).
    // Inline: it runs once a state in the merge's own loop.
    void merge_one(std::size_t code, std::size_t a, std::uint32_t g, aggregation::group_state& state,
                   std::uint32_t reply)
    {
        if (g >= keys_.size() || a >= aggregations_) fail_state_of_no_group();
        const std::uint32_t stamp = reply + 1;
        aggregation::group_state& held = states_[std::size_t{g} * aggregations_ + a];
        if (held.mark() == stamp) return;
        if (held.tag() == aggregation::alt::empty)
            held = std::move(state);
        else
            aggregation::merge_state_into(code, held, state);
        held.set_mark(stamp);
    }
    // The same, with the replies that merged into a state marked as bits
    // (`reply_bit` is 1 << the reply, below 32) rather than numbered: of
    // replies merged at the same time, a block of groups at a time, each
    // keeps its first state of a group however their blocks interleave. A
    // table merges all its replies one way or all the other.
    void merge_one_marked(std::size_t code, std::size_t a, std::uint32_t g, aggregation::group_state& state,
                          std::uint32_t reply_bit)
    {
        if (g >= keys_.size() || a >= aggregations_) fail_state_of_no_group();
        aggregation::group_state& held = states_[std::size_t{g} * aggregations_ + a];
        const std::uint32_t marks = held.mark();
        if ((marks & reply_bit) != 0) return;
        if (held.tag() == aggregation::alt::empty)
            held = std::move(state);
        else
            aggregation::merge_state_into(code, held, state);
        held.set_mark(marks | reply_bit);
    }
    // Asks for the states of group `g` ahead of their merge (a group
    // beyond the table is passed over).
    void prefetch(std::uint32_t g) const noexcept
    {
        if (g >= keys_.size() || aggregations_ == 0) return;
        const std::size_t at = std::size_t{g} * aggregations_;
        __builtin_prefetch(states_.data() + at, 1);
        __builtin_prefetch(states_.data() + at + aggregations_ - 1, 1);
    }

    // One sorted map per aggregation, every group in each (the empty state
    // where an aggregation had none: it files as no value, as a missing
    // group would); the table is left empty.
    [[nodiscard]] std::vector<map_type> take_sorted_maps();

    // The groups in key order, for a reader that files them from the table
    // itself. The hash index is given back (no group can be added after);
    // the keys and states stay.
    [[nodiscard]] std::vector<std::uint32_t> take_key_order();

    // Group g's state of aggregation a (the empty state where it had none).
    [[nodiscard]] aggregation::group_state& state(std::uint32_t g, std::size_t a) noexcept
    {
        return states_[std::size_t{g} * aggregations_ + a];
    }
    [[nodiscard]] const aggregation::group_state& state(std::uint32_t g, std::size_t a) const noexcept
    {
        return states_[std::size_t{g} * aggregations_ + a];
    }

private:
    void grow();
    // The large arrays handed on for reuse (the table is left empty).
    void recycle() noexcept;

    // The group of `key` (of spread hash `h`), added when it is new.
    [[nodiscard]] std::uint32_t find_or_add_one(const Key& key, std::uint64_t h);
    // An index with room for `groups` groups (made from the keys when there
    // is none and groups are held).
    void grow_index(std::size_t groups);
    // The index let go, its room kept for a later table's (kept_arrays.hpp).
    void drop_index() noexcept;
    // The keys' room for `more` keys beyond those held, growing by half at
    // least: a table fed a few keys at a time does not move them each time.
    void reserve_keys(std::size_t more);

    std::size_t aggregations_ = 0;
    std::vector<Key> keys_;
    // The hash index of the groups: open addressing over a power-of-two
    // array of slots, probed linearly and at most half full. A slot holds
    // the top 32 bits of its key's hash (which also place it, so that the
    // index grows without reading a key) and 1 + its group; 0 is free. The
    // keys stay in keys_: a slot is 8 bytes whatever the key, so the index
    // of a million groups stays within the caches' reach.
    std::vector<std::uint64_t> slots_;
    unsigned slot_bits_ = 0;
    // Group g's state of aggregation a at g * aggregations_ + a, its mark
    // (group_state::mark) 1 + the last reply that merged one into it, or the
    // bits of the replies that did (merge_one_marked).
    std::vector<aggregation::group_state> states_;
};

using flat_groups_variant =
    std::variant<flat_groups<zdr::timespec>, flat_groups<string_group_key>, flat_groups<double_group_key>,
                 flat_groups<int64_group_key>, flat_groups<timestamp_group_key>, flat_groups<packed_group_key_ref>>;

// The groups of one table held as parts that no two hold one key of (a
// merge's parts by key hash), by key kind as flat_groups_variant.
using flat_parts_variant =
    std::variant<std::vector<flat_groups<zdr::timespec>>, std::vector<flat_groups<string_group_key>>,
                 std::vector<flat_groups<double_group_key>>, std::vector<flat_groups<int64_group_key>>,
                 std::vector<flat_groups<timestamp_group_key>>, std::vector<flat_groups<packed_group_key_ref>>>;

// An empty table of key kind `kind` (1 to 5; 0 and others: the bucket kind)
// for `aggregations` aggregations.
[[nodiscard]] flat_groups_variant make_flat_groups(std::uint8_t kind, std::size_t aggregations);

extern template class flat_groups<zdr::timespec>;
extern template class flat_groups<string_group_key>;
extern template class flat_groups<double_group_key>;
extern template class flat_groups<int64_group_key>;
extern template class flat_groups<timestamp_group_key>;
extern template class flat_groups<packed_group_key_ref>;

} // namespace zdr::aggregation
