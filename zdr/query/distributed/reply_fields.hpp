// The fields of an aggregated reply (partial_aggregates.hpp) that its
// three readers share: texts, a column's key and head, packed records and
// keys of fixed width. Each checks what it reads against the bytes left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <type_traits>

#include "zdr/aggregation/merge/group_key_kind.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/query/distributed/partial_aggregates.hpp"
#include "zdr/serialization/containers.hpp"

namespace zdr::query::reply_fields {

namespace ser = serialization;
using ser::error_code;
using ser::input_span;

[[nodiscard]] error_code read_text(input_span& in, std::string& out);
[[nodiscard]] error_code read_u32(input_span& in, std::uint32_t& out);
// A column's aggregation, table, column, JSON path and parameters (refused
// when there are any).
[[nodiscard]] error_code read_key(input_span& in, aggregated_column_key& key);

// The head of one column of an aggregate reply: its key, its kind (a group
// map's variant index) and its group count, then the verdict on it. A key
// already read in this reply is dropped; a refused column fails the reply.
template <typename Columns, typename KeyOf>
[[nodiscard]] inline error_code read_column_head(input_span& in, aggregated_column_key& key, std::uint8_t& kind,
                                                 std::uint64_t& groups, const Columns& read, KeyOf key_of,
                                                 aggregate_map_checks& checks, aggregate_map_checks::verdict& v)
{
    if (auto ec = read_key(in, key)) return ec;
    if (auto ec = ser::read_byte(in, kind)) return ec;
    if (!group_key_kind_of(kind)) return ser::detail::undefined_variant_index(kind);
    if (auto ec = client::read_bounded_count(in, groups)) return ec;
    const bool repeated = std::any_of(read.begin(), read.end(), [&](const auto& c) { return key_of(c) == key; });
    v = repeated ? aggregate_map_checks::verdict::drop : checks.column(key, kind);
    if (v == aggregate_map_checks::verdict::refuse) return ser::error::inconsistent_result;
    return {};
}

// A packed record checked where it stands: `record` points at its size
// word (null for a record without values), `total` is its size.
[[nodiscard]] error_code check_packed(input_span& in, const std::uint8_t*& record, std::uint32_t& total);
// The same, the record copied.
[[nodiscard]] error_code read_packed(input_span& in, packed_bytes& out);

// The bytes of a string or packed key, kept; none for empty bytes.
[[nodiscard]] const std::uint8_t* kept_key(std::deque<std::string>& storage, const std::uint8_t* data,
                                           std::size_t size);

// Keys of one fixed-width value after the bucket time: a double, an int64
// or a timestamp.
template <typename K>
inline constexpr bool fixed_width_key =
    std::is_same_v<K, double_group_key> || std::is_same_v<K, int64_group_key> || std::is_same_v<K, timestamp_group_key>;

template <typename K>
[[nodiscard]] inline error_code read_fixed_width_key(input_span& in, zdr::timespec t, K& key)
{
    if constexpr (std::is_same_v<K, timestamp_group_key>) {
        zdr::timespec v{};
        if (auto ec = ser::read_timespec(in, v.tv_sec, v.tv_nsec)) return ec;
        key = timestamp_group_key{t, v};
    } else {
        std::uint64_t bits = 0;
        if (auto ec = ser::read_fixed_u64(in, bits)) return ec;
        if constexpr (std::is_same_v<K, double_group_key>)
            key = double_group_key{t, std::bit_cast<double>(bits)};
        else
            key = int64_group_key{t, static_cast<std::int64_t>(bits)};
    }
    return {};
}

// One group's key of map kind `kind` read into the key of `Map` (kept keys'

} // namespace zdr::query::reply_fields
