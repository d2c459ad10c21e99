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

// Two passes. The first walks both maps in key order, merges the states of
// shared keys in place and copies the groups only the source has, in order,
// aside. The second grows the destination once and merges those copies in
// from the back, moving each destination group at most once. A throw in the
// first pass leaves the destination a valid map with some states merged, as
// an ordered map merged group by group would be; the second pass only moves.
template <typename Map>
void merge_into(std::size_t code, Map& destination, const Map& source)
{
    using value_type = typename Map::value_type;
    const auto less = destination.key_comp();
    auto& dest = destination.groups();
    const auto& src = source.groups();
    if (src.empty()) return;
    if (dest.empty()) {
        dest = src;
        return;
    }

    std::vector<value_type> added;
    auto d = dest.begin();
    for (auto s = src.begin(); s != src.end(); ++s) {
        while (d != dest.end() && less(d->first, s->first)) ++d;
        if (d != dest.end() && !less(s->first, d->first)) {
            d->second = merge_state(code, d->second, s->second);
            ++d;
        } else {
            if (added.empty()) added.reserve(static_cast<std::size_t>(src.end() - s));
            added.push_back(*s);
        }
    }
    if (added.empty()) return;

    const std::size_t old_size = dest.size();
    dest.resize(old_size + added.size());
    auto write = dest.end();
    auto from_dest = dest.begin() + static_cast<std::ptrdiff_t>(old_size);
    auto from_added = added.end();
    while (from_added != added.begin()) {
        if (from_dest != dest.begin() && less(std::prev(from_added)->first, std::prev(from_dest)->first))
            *--write = std::move(*--from_dest);
        else
            *--write = std::move(*--from_added);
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
