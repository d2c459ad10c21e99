#include "zdr/aggregation/merge/group_maps.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "zdr/aggregation/merge/merge_state.hpp"
#include "zdr/network/call_deadline.hpp"

namespace zdr::query {

namespace {

aggregation::byte_range block_bytes(const std::uint8_t* block) noexcept
{
    if (block == nullptr) return {};
    std::uint32_t size = 0;
    std::memcpy(&size, block, 4);
    return {block, block + size};
}

} // namespace

bool group_key_less_double::operator()(const double_group_key& a, const double_group_key& b) const noexcept
{
    if (a.bucket != b.bucket) return a.bucket < b.bucket;
    const bool na = std::isnan(a.value), nb = std::isnan(b.value);
    if (na || nb) return na && !nb;
    return a.value < b.value;
}

bool group_key_less_blob::operator()(const packed_group_key_ref& a, const packed_group_key_ref& b) const noexcept
{
    if (a.bucket != b.bucket) return a.bucket < b.bucket;
    return aggregation::compare_blobs(block_bytes(a.block), block_bytes(b.block)) < 0;
}

} // namespace zdr::query

namespace zdr::aggregation {

namespace {

// Passes without scratch storage. The first walks both maps in key order,
// merges the states of shared keys in place and counts the groups only the
// source has. The destination then grows by that count: the last groups of
// the merged order are constructed in the new slots at its end, in order
// (never built empty and then assigned, which would write the new memory
// twice), and the rest is filled from the back within the old slots: each
// destination group moves at most once, each source-only group is copied
// straight into its final place, and the pass stops where the last
// source-only group went in (the groups before it are already in place).
//
// A throw in the first pass leaves the destination a valid map with some
// states merged, as an ordered map merged group by group would be. A copy
// that throws while the new slots are built moves the destination's groups
// back and drops the new slots; one that throws in the fill from the back
// (a state holding a map or a digest) closes the gap of moved-from slots.
// Either way the destination again holds its own groups and those source
// groups copied so far, in order.
// The first pass: the states of shared keys merged in place; the number of
// groups only the source has.
template <typename Map>
std::size_t merge_shared(std::size_t code, typename Map::storage& dest, const typename Map::storage& src)
{
    const typename Map::key_compare less;
    std::size_t added = 0;
    // Past the call's deadline the merge ends in this pass, where a throw
    // leaves the destination whole.
    network::deadline_check deadline;
    auto d = dest.begin();
    const auto d_end = dest.end();
    for (auto s = src.begin(); s != src.end(); ++s) {
        deadline.step();
        while (d != d_end && less(d->first, s->first)) ++d;
        if (d != d_end && !less(s->first, d->first)) {
            merge_state_into(code, d->second, s->second);
            ++d;
        } else {
            ++added;
        }
    }
    return added;
}

// Where the last `added` groups of the merged order start: destination
// groups from `di` on and source groups from `si` on (a shared key counts
// once, as the destination's).
template <typename Map>
std::pair<std::size_t, std::size_t> tail_start(const typename Map::storage& dest, const typename Map::storage& src,
                                               std::size_t added)
{
    const typename Map::key_compare less;
    std::size_t di = dest.size();
    std::size_t si = src.size();
    for (std::size_t taken = 0; taken < added; ++taken) {
        if (di > 0 && (si == 0 || !less(dest[di - 1].first, src[si - 1].first))) {
            if (si > 0 && !less(src[si - 1].first, dest[di - 1].first)) --si;
            --di;
        } else {
            --si;
        }
    }
    return {di, si};
}

// The last `added` groups of the merged order built in the new slots at the
// destination's end; a throw moves the destination's groups back and drops
// the new slots.
template <typename Map>
void build_tail(typename Map::storage& dest, const typename Map::storage& src, std::size_t old_size, std::size_t added,
                std::size_t di, std::size_t si)
{
    const typename Map::key_compare less;
    std::size_t d = di;
    std::size_t s = si;
    try {
        for (std::size_t k = 0; k < added; ++k) {
            if (d < old_size && (s == src.size() || !less(src[s].first, dest[d].first))) {
                if (s < src.size() && !less(dest[d].first, src[s].first)) ++s;
                dest.emplace_back(std::move(dest[d]));
                ++d;
            } else {
                dest.emplace_back(src[s]);
                ++s;
            }
        }
    } catch (...) {
        std::size_t back = di;
        for (std::size_t t = old_size; t < dest.size() && back < d; ++t)
            if (!less(dest[t].first, dest[back].first) && !less(dest[back].first, dest[t].first))
                dest[back++] = std::move(dest[t]);
        dest.erase(dest.begin() + static_cast<std::ptrdiff_t>(old_size), dest.end());
        throw;
    }
}

// The rest filled from the back within the old slots, down to where the
// last source-only group goes; a throw closes the gap of moved-from slots.
template <typename Map>
void fill_from_back(typename Map::storage& dest, const typename Map::storage& src, std::size_t old_size, std::size_t di,
                    std::size_t si)
{
    const typename Map::key_compare less;
    auto write = dest.begin() + static_cast<std::ptrdiff_t>(old_size);
    auto d = dest.begin() + static_cast<std::ptrdiff_t>(di);
    auto s = src.begin() + static_cast<std::ptrdiff_t>(si);
    try {
        while (write != d) {
            const auto& next = std::prev(s)->first;
            if (d != dest.begin() && !less(std::prev(d)->first, next)) {
                // A destination group at or after the source's next key: it
                // moves; a shared key was merged already, its source is done.
                if (!less(next, std::prev(d)->first)) --s;
                *--write = std::move(*--d);
            } else {
                *std::prev(write) = *std::prev(s);
                --write;
                --s;
            }
        }
    } catch (...) {
        dest.erase(d, write);
        throw;
    }
}

template <typename Map>
void merge_into(std::size_t code, Map& destination, const Map& source)
{
    // A moved-from group keeps its key, which finds it again when the new
    // slots are given back.
    static_assert(std::is_trivially_copyable_v<typename Map::key_type>);
    auto& dest = destination.groups();
    const auto& src = source.groups();
    if (src.empty()) return;
    if (dest.empty()) {
        dest = src;
        return;
    }
    const std::size_t added = merge_shared<Map>(code, dest, src);
    if (added == 0) return;
    const std::size_t old_size = dest.size();
    dest.reserve(old_size + added);
    const auto [di, si] = tail_start<Map>(dest, src, added);
    build_tail<Map>(dest, src, old_size, added, di, si);
    fill_from_back<Map>(dest, src, old_size, di, si);
}

// The merged group of the key at the heads of `at` that `present` marks,
// folded as the binary tree of pairwise merges folds it: at each level a
// group merges the one `width` maps on into itself, or becomes it where it
// has none of its own.
template <typename Map>
typename Map::value_type* fold_tree(std::size_t code, std::vector<typename Map::value_type*>& present)
{
    const std::size_t k = present.size();
    for (std::size_t width = 1; width < k; width *= 2)
        for (std::size_t i = 0; i + width < k; i += 2 * width) {
            typename Map::value_type* later = present[i + width];
            if (later == nullptr) continue;
            if (present[i] != nullptr)
                merge_state_into(code, present[i]->second, later->second);
            else
                present[i] = later;
        }
    return present.front();
}

template <typename Map>
void merge_tree(std::size_t code, std::vector<Map*>& maps)
{
    const typename Map::key_compare less;
    const std::size_t k = maps.size();
    std::size_t total = 0;
    for (const Map* m : maps) total += m->size();
    typename Map::storage out;
    query::group_map_memory::reserve(out, total);
    std::vector<std::size_t> at(k, 0);
    std::vector<typename Map::value_type*> present(k, nullptr);
    std::vector<std::uint8_t> has(k, 0);
    network::deadline_check deadline;
    for (;;) {
        const typename Map::key_type* least = nullptr;
        std::size_t from = k;
        for (std::size_t i = 0; i < k; ++i)
            if (at[i] < maps[i]->size() && (least == nullptr || less(maps[i]->groups()[at[i]].first, *least))) {
                least = &maps[i]->groups()[at[i]].first;
                from = i;
            }
        if (least == nullptr) break;
        deadline.step();
        // The least key in one map alone: its groups up to the next head of
        // another map are no other map's, and go out as they are (a group
        // present in one map alone is what the tree folds it to). The nodes
        // mostly hold groups of their own (their own time ranges), in runs.
        const typename Map::key_type* bound = nullptr;
        bool shared = false;
        for (std::size_t i = 0; i < k; ++i) {
            if (i == from || at[i] >= maps[i]->size()) continue;
            const typename Map::key_type& head = maps[i]->groups()[at[i]].first;
            if (!less(*least, head)) shared = true;
            if (bound == nullptr || less(head, *bound)) bound = &head;
        }
        if (!shared) {
            // The run's end found in halving steps, then the run moved out
            // at once: runs are a node's time range, thousands of groups.
            auto& groups = maps[from]->groups();
            const auto first = groups.begin() + static_cast<std::ptrdiff_t>(at[from]);
            const auto last =
                bound == nullptr ? groups.end()
                                 : std::lower_bound(first + 1, groups.end(), *bound,
                                                    [&](const auto& g, const auto& key) { return less(g.first, key); });
            const auto count = static_cast<std::size_t>(last - first);
            deadline.step(count);
            out.insert(out.end(), std::make_move_iterator(first), std::make_move_iterator(last));
            at[from] += count;
            continue;
        }
        const typename Map::key_type key = *least;
        for (std::size_t i = 0; i < k; ++i) {
            auto& groups = maps[i]->groups();
            has[i] = at[i] < groups.size() && !less(key, groups[at[i]].first) ? 1 : 0;
            present[i] = has[i] != 0 ? &groups[at[i]] : nullptr;
        }
        out.push_back(std::move(*fold_tree<Map>(code, present)));
        for (std::size_t i = 0; i < k; ++i) at[i] += has[i];
    }
    for (Map* m : maps) m->clear();
    maps.front()->groups().swap(out);
    // The first map's room, as any other's, is kept for later maps.
    query::group_map_memory::give(out);
}

} // namespace

void merge_group_map_tree(const query::aggregation_kernel_tag& code, std::vector<query::group_map_variant>& maps)
{
    if (maps.size() < 2) return;
    if (code.valueless_by_exception() || maps.front().valueless_by_exception()) throw std::bad_variant_access{};
    for (const query::group_map_variant& m : maps)
        if (m.index() != maps.front().index()) throw std::bad_variant_access{};
    const std::size_t k = code.index();
    std::visit(
        [&](auto& first) {
            using Map = std::remove_reference_t<decltype(first)>;
            std::vector<Map*> all;
            all.reserve(maps.size());
            for (query::group_map_variant& m : maps) all.push_back(&std::get<Map>(m));
            merge_tree(k, all);
        },
        maps.front());
}

void merge_group_maps(const query::aggregation_kernel_tag& code, query::group_map_variant& destination,
                      const query::group_map_variant& source)
{
    if (code.valueless_by_exception() || destination.valueless_by_exception() || source.index() != destination.index())
        throw std::bad_variant_access{};
    const std::size_t k = code.index();
    std::visit(
        [&](auto& dest) {
            using Map = std::remove_reference_t<decltype(dest)>;
            merge_into(k, dest, std::get<Map>(source));
        },
        destination);
}

void fold_time_groups(const query::aggregation_kernel_tag& code, query::group_map_variant& groups)
{
    auto* map = std::get_if<query::bucket_group_map>(&groups);
    if (map == nullptr || map->size() < 2) return;
    const std::size_t k = code.index();
    partial_result accumulated;
    network::deadline_check deadline;
    for (const auto& [bucket, state] : *map) {
        deadline.step();
        const partial_result* held = state.boxed();
        accumulated =
            held != nullptr ? merge_state(k, accumulated, *held) : merge_state(k, accumulated, state.to_partial());
    }
    map->clear();
    map->emplace(zdr::null_timespec, std::move(accumulated));
}

} // namespace zdr::aggregation
