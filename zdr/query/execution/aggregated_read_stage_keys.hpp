// The group keys of an aggregated read's maps as the filing of its result
// columns walks them: their union over a table's aggregations and the
// texts of text keys.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "zdr/network/call_deadline.hpp"
#include "zdr/query/aggregated_reads.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query::aggregated_read_detail {

inline bool same_bucket(const zdr::timespec& a, const zdr::timespec& b) noexcept
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether two keys are the same bytes (the same text or record where they
// point): such keys are one group under every key order, without comparing
// what they point at. Keys of one group may still differ so (+0.0 and
// -0.0, texts kept apart).
inline bool same_key(const zdr::timespec& a, const zdr::timespec& b) noexcept { return same_bucket(a, b); }
inline bool same_key(const string_group_key& a, const string_group_key& b) noexcept
{
    return same_bucket(a.bucket, b.bucket) && a.begin == b.begin && a.end == b.end;
}
inline bool same_key(const double_group_key& a, const double_group_key& b) noexcept
{
    return same_bucket(a.bucket, b.bucket) &&
           std::bit_cast<std::uint64_t>(a.value) == std::bit_cast<std::uint64_t>(b.value);
}
inline bool same_key(const int64_group_key& a, const int64_group_key& b) noexcept
{
    return same_bucket(a.bucket, b.bucket) && a.value == b.value;
}
inline bool same_key(const timestamp_group_key& a, const timestamp_group_key& b) noexcept
{
    return same_bucket(a.bucket, b.bucket) && same_bucket(a.value, b.value);
}
inline bool same_key(const packed_group_key_ref& a, const packed_group_key_ref& b) noexcept
{
    return same_bucket(a.bucket, b.bucket) && a.block == b.block;
}

// One element of a packed group key, as a cell (borrowing the record's
// bytes); null when the record has no element `position` or cannot be read.
value_cell packed_element(const std::uint8_t* record, std::size_t position, std::int32_t text_type);

inline zdr::timespec bucket_of(const zdr::timespec& k) { return k; }
template <typename K>
zdr::timespec bucket_of(const K& k)
{
    return k.bucket;
}

// The value of GROUP BY column `position` in key `k`, as a cell (borrowing
// the key's bytes); texts typed `text_type`.
template <typename K>
value_cell group_value(const K& k, std::size_t position, std::int32_t text_type)
{
    if constexpr (std::is_same_v<K, string_group_key>) {
        (void)position;
        return value_cell::of_bytes(k.begin, static_cast<std::size_t>(k.end - k.begin), text_type);
    } else if constexpr (std::is_same_v<K, double_group_key>) {
        (void)position;
        (void)text_type;
        return value_cell::of_double(k.value);
    } else if constexpr (std::is_same_v<K, int64_group_key>) {
        (void)position;
        (void)text_type;
        return value_cell::of_int64(k.value);
    } else if constexpr (std::is_same_v<K, timestamp_group_key>) {
        (void)position;
        (void)text_type;
        return value_cell::of_timestamp(k.value);
    } else if constexpr (std::is_same_v<K, packed_group_key_ref>) {
        return packed_element(k.block, position, text_type);
    } else {
        (void)k;
        (void)position;
        (void)text_type;
        return value_cell::null();
    }
}

// Whether the map's keys are `keys`, key by key the same bytes.
template <typename Map>
bool holds_keys(const Map& m, const std::vector<typename Map::key_type>& keys) noexcept
{
    if (m.size() != keys.size()) return false;
    auto k = keys.begin();
    for (const auto& entry : m)
        if (!same_key(entry.first, *k++)) return false;
    return true;
}

// The union of the group keys of every aggregation of a table, in key order:
// each map is sorted with unique keys, so the union is one merging pass per
// map (of equal keys the earlier aggregation's stays). The aggregations of
// a table mostly have the same groups: a map holding the union's keys
// already adds nothing.
template <typename Map>
std::vector<typename Map::key_type> union_of_keys(const std::vector<merged_aggregate>& results)
{
    using K = typename Map::key_type;
    const typename Map::key_compare less;
    std::vector<K> keys;
    std::vector<K> merged;
    network::deadline_check deadline;
    for (const merged_aggregate& r : results) {
        const Map* m = std::get_if<Map>(&r.groups);
        if (m == nullptr || m->empty() || holds_keys(*m, keys)) continue;
        if (keys.empty()) {
            keys.reserve(m->size());
            for (const auto& entry : *m) {
                deadline.step();
                keys.push_back(entry.first);
            }
            continue;
        }
        merged.clear();
        merged.reserve(keys.size() + m->size());
        auto held = keys.begin();
        for (const auto& [key, state] : *m) {
            deadline.step();
            while (held != keys.end() && less(*held, key)) merged.push_back(*held++);
            if (held != keys.end() && !less(key, *held))
                merged.push_back(*held++);
            else
                merged.push_back(key);
        }
        merged.insert(merged.end(), held, keys.end());
        keys.swap(merged);
    }
    return keys;
}

// The text keys' column with one read-only buffer for the rows of keys that
// share their bytes (the texts of symbol codes, kept once a code): false,
// and nothing filed, for a column that does not hold buffers.
template <typename RowTime>
bool file_shared_texts(timestamped_column& column, const std::vector<string_group_key>& keys, const RowTime& row_time,
                       network::deadline_check& deadline)
{
    auto* rows = std::get_if<buffer_values>(&column.values);
    if (rows == nullptr) return false;
    boost::unordered_flat_map<std::pair<const std::uint8_t*, const std::uint8_t*>, buffer_handle> made;
    for (const string_group_key& k : keys) {
        deadline.step();
        auto [at, fresh] = made.try_emplace({k.begin, k.end});
        if (fresh) at->second = make_buffer_from_bytes(k.begin, static_cast<std::size_t>(k.end - k.begin));
        rows->push_back(row_time(k), at->second);
    }
    return true;
}

} // namespace zdr::query::aggregated_read_detail
