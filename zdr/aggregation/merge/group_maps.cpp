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

// One forward pass: the cursor never moves back and every insertion lands at
// its exact place, so the hint is always right.
template <typename Map>
void merge_into(std::size_t code, Map& destination, const Map& source)
{
    const auto& less = destination.key_comp();
    auto cursor = destination.begin();
    for (const auto& [key, state] : source) {
        while (cursor != destination.end() && less(cursor->first, key)) ++cursor;
        if (cursor != destination.end() && !less(key, cursor->first)) {
            cursor->second = merge_state(code, cursor->second, state);
        } else {
            cursor = destination.emplace_hint(cursor, key, state);
        }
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
