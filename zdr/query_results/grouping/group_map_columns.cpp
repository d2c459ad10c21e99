/*
 * Turns a map of aggregated groups into parallel columns in one pass over its entries. Visiting
 * the variant resolves the key type once, and that type selects at compile time which key column
 * is made, how a key is appended and where its bucket is found. Each entry appends one row to
 * every column that exists, so equal row numbers describe the same group.
 */
#include "zdr/query_results/grouping/group_map_columns.hpp"

#include <type_traits>
#include <variant>

#include "zdr/query_results/column/result_rules.hpp"

namespace zdr::query::grouping {

namespace {

// The key column of a map's key type, and one key's value appended to it.
template <typename Key>
std::shared_ptr<timestamped_column> key_column_for()
{
    if constexpr (std::is_same_v<Key, string_group_key>)
        return make_timestamped_column(result_type::string);
    else if constexpr (std::is_same_v<Key, double_group_key>)
        return make_timestamped_column(result_type::double_value);
    else if constexpr (std::is_same_v<Key, int64_group_key>)
        return make_timestamped_column(result_type::int64);
    else if constexpr (std::is_same_v<Key, timestamp_group_key>)
        return make_timestamped_column(result_type::timestamp);
    else
        return nullptr;
}

// Each branch must name the store that key_column_for creates for the same key type, since
// std::get throws std::bad_variant_access for another.
template <typename Key>
void append_key(timestamped_column& column, const zdr::timespec& t, const Key& key)
{
    if constexpr (std::is_same_v<Key, string_group_key>) {
        // A null begin gives length 0 whatever end holds; otherwise pointers 5 bytes apart give 5.
        const std::size_t n = key.begin == nullptr ? 0 : static_cast<std::size_t>(key.end - key.begin);
        std::get<buffer_values>(column.values).push_back(t, make_buffer_from_bytes(key.begin, n));
    } else if constexpr (std::is_same_v<Key, double_group_key>) {
        std::get<double_values>(column.values).push_back(t, key.value);
    } else if constexpr (std::is_same_v<Key, int64_group_key>) {
        std::get<int64_values>(column.values).push_back(t, key.value);
    } else if constexpr (std::is_same_v<Key, timestamp_group_key>) {
        std::get<timestamp_values>(column.values).push_back(t, key.value);
    }
}

// The reference points into the key, so it lives no longer than the map entry.
template <typename Key>
const zdr::timespec& bucket_of(const Key& key) noexcept
{
    if constexpr (std::is_same_v<Key, zdr::timespec>)
        return key;
    else
        return key.bucket;
}

} // namespace

group_map_columns columns_of_group_map(const group_map_variant& groups, zdr::aggregation_type kind,
                                       std::int32_t source_type, bool time_grouping)
{
    group_map_columns out;
    const auto code = static_cast<std::uint8_t>(kind);
    std::visit(
        [&](const auto& map) {
            using Key = typename std::decay_t<decltype(map)>::key_type;
            out.buckets = make_timestamped_column(result_type::timestamp);
            out.keys = key_column_for<Key>();
            out.values = std::make_shared<timestamped_column>(aggregation_result_column_type(code, source_type), code);
            out.buckets->reserve(map.size());
            out.values->reserve(map.size());
            if (out.keys) out.keys->reserve(map.size());
            auto& buckets = std::get<timestamp_values>(out.buckets->values);
            for (const auto& [key, state] : map) {
                const zdr::timespec& bucket = bucket_of(key);
                // Without a time grouping only the row's timestamp becomes null; the bucket column
                // still receives the key's own bucket.
                const zdr::timespec t = time_grouping ? bucket : zdr::null_timespec;
                buckets.push_back(t, bucket);
                if (out.keys) append_key(*out.keys, t, key);
                // The map is const, so the value is finished from this local partial result. If
                // that throws, out is destroyed and the caller gets no columns.
                aggregation::partial_result finished = state.to_partial();
                out.values->push_value(finished, t, 0);
            }
        },
        groups);
    return out;
}

} // namespace zdr::query::grouping
