#include "zdr/aggregation/merge/group_maps.hpp"

#include <cmath>
#include <cstring>

#include "zdr/aggregation/merge/merge_state.hpp"

namespace zdr::query {

namespace {

aggregation::byte_range view(const std::uint8_t* begin, const std::uint8_t* end) noexcept { return {begin, end}; }

aggregation::byte_range block_bytes(const std::uint8_t* block) noexcept
{
    if (block == nullptr) return {};
    std::uint32_t size = 0;
    std::memcpy(&size, block, 4);
    return {block, block + size};
}

} // namespace

bool group_key_less_string::operator()(const string_group_key& a, const string_group_key& b) const noexcept
{
    if (a.bucket != b.bucket) return a.bucket < b.bucket;
    return aggregation::compare_blobs(view(a.begin, a.end), view(b.begin, b.end)) < 0;
}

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

// Two passes, no scratch storage. The first walks both maps in key order,
// merges the states of shared keys in place and counts the groups only the
// source has. The second grows the destination once and fills it from the
// back: each destination group moves at most once, each source-only group is
// copied straight into its final place, and the pass stops where the last
// source-only group went in (the groups before it are already in place).
//
// A throw in the first pass leaves the destination a valid map with some
// states merged, as an ordered map merged group by group would be. A copy
// that throws in the second pass (a state holding a map or a digest) closes
// the gap of moved-from slots, so the destination again holds its own groups
// and those source groups copied so far, in order.
template <typename Map>
void merge_into(std::size_t code, Map& destination, const Map& source)
{
    const auto less = destination.key_comp();
    auto& dest = destination.groups();
    const auto& src = source.groups();
    if (src.empty()) return;
    if (dest.empty()) {
        dest = src;
        return;
    }

    std::size_t added = 0;
    {
        auto d = dest.begin();
        const auto d_end = dest.end();
        for (auto s = src.begin(); s != src.end(); ++s) {
            while (d != d_end && less(d->first, s->first)) ++d;
            if (d != d_end && !less(s->first, d->first)) {
                merge_state_into(code, d->second, s->second);
                ++d;
            } else {
                ++added;
            }
        }
    }
    if (added == 0) return;

    const std::size_t old_size = dest.size();
    dest.resize(old_size + added);
    auto write = dest.end();
    auto d = dest.begin() + static_cast<std::ptrdiff_t>(old_size);
    auto s = src.end();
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

} // namespace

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
    for (const auto& [bucket, state] : *map) accumulated = merge_state(k, accumulated, state);
    map->clear();
    map->emplace(zdr::null_timespec, std::move(accumulated));
}

} // namespace zdr::aggregation
