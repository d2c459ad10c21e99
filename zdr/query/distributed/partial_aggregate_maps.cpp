// The aggregated reply read for merging as group maps, one per column
// (read_counted_aggregate_maps).
#include "zdr/query/distributed/partial_aggregates.hpp"

#include <bit>
#include <tuple>
#include <type_traits>

#include "zdr/aggregation/merge/flat_groups.hpp"
#include "zdr/aggregation/merge/group_state.hpp"
#include "zdr/aggregation/state/partial_result_wire.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/distributed/reply_fields.hpp"

namespace zdr::query {

namespace {

using namespace reply_fields;

// `times` holds the time of the column's last key of a time and a word,
// read as the flat read reads them (a bucket holds many groups).
template <typename Map>
[[nodiscard]] error_code read_map_key(input_span& in, std::uint8_t kind, bool keep, std::deque<std::string>& storage,
                                      word_key_times& times, typename Map::key_type& key)
{
    using K = typename Map::key_type;
    if constexpr (keys_stay_in_place<K>) return read_word_key(in, key, times);
    (void)times;
    zdr::timespec t{};
    if (auto ec = ser::read_timespec(in, t.tv_sec, t.tv_nsec)) return ec;
    if constexpr (std::is_same_v<K, zdr::timespec>) {
        (void)kind;
        key = t;
    } else if constexpr (std::is_same_v<K, string_group_key>) {
        ser::byte_span bytes;
        if (auto ec = ser::read_span(in, bytes)) return ec;
        const std::uint8_t* begin = keep ? kept_key(storage, bytes.data(), bytes.size()) : nullptr;
        key = string_group_key{t, begin, begin ? begin + bytes.size() : nullptr};
    } else if constexpr (fixed_width_key<K>) {
        if (auto ec = read_fixed_width_key(in, t, key)) return ec;
    } else {
        packed_bytes record;
        if (auto ec = read_packed(in, record)) return ec;
        key = packed_group_key_ref{
            t, keep ? kept_key(storage, reinterpret_cast<const std::uint8_t*>(record.bytes.data()), record.bytes.size())
                    : nullptr};
    }
    return {};
}

template <typename Map>
[[nodiscard]] error_code read_map_groups(input_span& in, std::uint8_t kind, std::uint64_t m, bool keep,
                                         const aggregated_column_key& column, std::deque<std::string>& storage,
                                         aggregate_map_checks& checks, group_map_variant& out)
{
    typename Map::storage groups;
    if (keep) group_map_memory::reserve(groups, static_cast<std::size_t>(m));
    // A state is read straight into its group (the states of fixed layout
    // without a partial result between) and judged there; a state of a
    // column passed over is read into one scratch state.
    aggregation::group_state dropped;
    word_key_times times;
    // Past the call's deadline the groups stop being read: the time-out.
    network::deadline_check deadline;
    for (std::uint64_t i = 0; i < m; ++i) {
        if (deadline.passed()) return network::call_timeout_error();
        typename Map::key_type key{};
        if (auto ec = read_map_key<Map>(in, kind, keep, storage, times, key)) return ec;
        if (!keep) {
            if (auto ec = aggregation::read_group_state(in, dropped)) return ec;
            continue;
        }
        // Made in its place: no empty state moved in and destroyed.
        aggregation::group_state& state =
            groups.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple()).second;
        if (auto ec = aggregation::read_group_state(in, state)) return ec;
        if (!checks.flat_state(column, state)) return ser::error::inconsistent_result;
    }
    // Sorted by key, the first of each key kept.
    if (keep) out.emplace<Map>(std::move(groups));
    return {};
}

} // namespace

serialization::error_code read_counted_aggregate_maps(serialization::input_span& in, std::uint64_t& points,
                                                      std::vector<aggregate_map_column>& out,
                                                      std::deque<std::string>& key_storage,
                                                      aggregate_map_checks& checks)
{
    using verdict = aggregate_map_checks::verdict;
    if (auto ec = serialization::read_varint64(in, points)) return ec;
    std::uint64_t n = 0;
    if (auto ec = client::read_bounded_count(in, n)) return ec;
    out.clear();
    for (std::uint64_t i = 0; i < n; ++i) {
        aggregated_column_key key;
        std::uint8_t kind = 0;
        std::uint64_t m = 0;
        verdict v = verdict::drop;
        const auto key_of = [](const aggregate_map_column& c) -> const aggregated_column_key& { return c.key; };
        if (auto ec = read_column_head(in, key, kind, m, out, key_of, checks, v)) return ec;
        const bool keep = v == verdict::keep;
        group_map_variant groups;
        error_code ec;
        ec = with_group_key(*group_key_kind_of(kind), [&]<typename Key>(std::type_identity<Key>) {
            return read_map_groups<aggregation::map_of_key<Key>>(in, kind, m, keep, key, key_storage, checks, groups);
        });
        if (ec) return ec;
        if (keep) out.push_back({std::move(key), kind, std::move(groups)});
    }
    return {};
}

} // namespace zdr::query
