#include "zdr/query/distributed/partial_aggregates.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include <boost/unordered/unordered_flat_set.hpp>

#include "zdr/aggregation/state/partial_result_wire.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/serialization/containers.hpp"

namespace zdr::query {

namespace {

namespace ser = serialization;
using ser::error_code;
using ser::input_span;

[[nodiscard]] error_code read_text(input_span& in, std::string& out)
{
    ser::byte_span bytes;
    if (auto ec = ser::read_span(in, bytes)) return ec;
    out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
}

[[nodiscard]] error_code read_u32(input_span& in, std::uint32_t& out)
{
    if (in.size < 4) return ser::error::unexpected_eof;
    out = static_cast<std::uint32_t>(in.data[0]) | static_cast<std::uint32_t>(in.data[1]) << 8 |
          static_cast<std::uint32_t>(in.data[2]) << 16 | static_cast<std::uint32_t>(in.data[3]) << 24;
    in.consume(4);
    return {};
}

[[nodiscard]] error_code read_path(input_span& in, json_path& path)
{
    // The marker opens a path only with room for it and a count after it.
    if (in.size < 5 || in.data[0] != 0xFF || in.data[1] != 0xFE) return {};
    in.consume(2);
    std::uint64_t steps = 0;
    if (auto ec = client::read_bounded_count(in, steps)) return ec;
    path.reserve(static_cast<std::size_t>(steps));
    for (std::uint64_t i = 0; i < steps; ++i) {
        std::uint8_t kind = 0;
        if (auto ec = ser::read_byte(in, kind)) return ec;
        if (kind == 0) {
            std::string key;
            if (auto ec = read_text(in, key)) return ec;
            path.emplace_back(std::move(key));
        } else if (kind == 1) {
            std::uint32_t index = 0;
            if (auto ec = read_u32(in, index)) return ec;
            path.emplace_back(static_cast<std::int32_t>(index));
        } else {
            return ser::detail::undefined_variant_index(kind);
        }
    }
    return {};
}

[[nodiscard]] error_code skip_parameters(input_span& in)
{
    std::uint64_t n = 0;
    if (auto ec = client::read_bounded_count(in, n)) return ec;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint8_t kind = 0;
        if (auto ec = ser::read_byte(in, kind)) return ec;
        std::uint64_t v = 0;
        std::uint32_t w = 0;
        std::string text;
        switch (kind) {
        case 0:
            if (auto ec = ser::read_varint64(in, v)) return ec;
            break;
        case 1:
            for (int k = 0; k < 3; ++k)
                if (auto ec = ser::read_varint32(in, w)) return ec;
            for (int k = 0; k < 2; ++k)
                if (auto ec = ser::read_varint64(in, v)) return ec;
            break;
        case 2:
            if (auto ec = read_text(in, text)) return ec;
            break;
        default: return ser::detail::undefined_variant_index(kind);
        }
    }
    if (n != 0) {
        log::detail::log_message(log::level::error,
                                 "cannot deserialize the native function: expected no parameters got {}", n);
        return ser::error::inconsistent_result;
    }
    return {};
}

[[nodiscard]] error_code read_key(input_span& in, aggregated_column_key& key)
{
    std::uint8_t code = 0;
    if (auto ec = ser::read_byte(in, code)) return ec;
    key.aggregation = static_cast<zdr::aggregation_type>(code);
    std::string table;
    std::string column;
    if (auto ec = read_text(in, table)) return ec;
    if (auto ec = read_text(in, column)) return ec;
    key.column = table.empty() ? identifier{std::move(column)} : identifier{std::move(table), std::move(column)};
    if (auto ec = read_path(in, key.column.path)) return ec;
    return skip_parameters(in);
}

// The head of one column of an aggregate reply: its key, its kind (a group
// map's variant index) and its group count, then the verdict on it. A key
// already read in this reply is dropped; a refused column fails the reply.
template <typename Columns, typename KeyOf>
[[nodiscard]] error_code read_column_head(input_span& in, aggregated_column_key& key, std::uint8_t& kind,
                                          std::uint64_t& groups, const Columns& read, KeyOf key_of,
                                          aggregate_map_checks& checks, aggregate_map_checks::verdict& v)
{
    if (auto ec = read_key(in, key)) return ec;
    if (auto ec = ser::read_byte(in, kind)) return ec;
    if (kind > 5) return ser::detail::undefined_variant_index(kind);
    if (auto ec = client::read_bounded_count(in, groups)) return ec;
    const bool repeated = std::any_of(read.begin(), read.end(), [&](const auto& c) { return key_of(c) == key; });
    v = repeated ? aggregate_map_checks::verdict::drop : checks.column(key, kind);
    if (v == aggregate_map_checks::verdict::refuse) return ser::error::inconsistent_result;
    return {};
}

// A packed record checked where it stands: `record` points at its size
// word (null for a record without values), `total` is its size.
[[nodiscard]] error_code check_packed(input_span& in, const std::uint8_t*& record, std::uint32_t& total)
{
    record = nullptr;
    total = 0;
    if (in.size < 4) return ser::error::unexpected_eof;
    const input_span record_start = in;
    if (auto ec = read_u32(in, total)) return ec;
    if (total == 0) return {};
    if (total > record_start.size) return ser::error::unexpected_eof;
    if (total < 5) return ser::error::unexpected_byte;
    input_span body{record_start.data + 4, total - 4u};
    in = input_span{record_start.data + total, record_start.size - total};
    const std::uint8_t count = body.data[0];
    body.consume(1);
    if (count == 0) return {};
    for (std::uint8_t i = 0; i < count; ++i) {
        if (body.size < 1) return ser::error::unexpected_byte;
        const std::uint8_t tag = body.data[0];
        body.consume(1);
        std::size_t width = 0;
        switch (tag) {
        case 0: width = 0; break;
        case 1: width = 32; break;
        case 2:
        case 3: width = 8; break;
        case 4: {
            if (body.size < 4) return ser::error::unexpected_byte;
            std::uint32_t n = 0;
            if (auto ec = read_u32(body, n)) return ec;
            width = n;
            break;
        }
        case 5: width = 16; break;
        default: return ser::error::unexpected_byte;
        }
        if (width > body.size) return ser::error::unexpected_byte;
        body.consume(width);
    }
    if (body.size != 0) return ser::error::unexpected_byte;
    record = record_start.data;
    return {};
}

[[nodiscard]] error_code read_packed(input_span& in, packed_bytes& out)
{
    const std::uint8_t* record = nullptr;
    std::uint32_t total = 0;
    if (auto ec = check_packed(in, record, total)) return ec;
    if (record != nullptr) out.bytes.assign(reinterpret_cast<const char*>(record), total);
    return {};
}

[[nodiscard]] error_code read_value(input_span& in, std::uint8_t kind, group_value& out)
{
    switch (kind) {
    case 0: out = std::monostate{}; return {};
    case 1: return read_text(in, out.emplace<std::string>());
    case 2: {
        std::uint64_t bits = 0;
        if (auto ec = ser::read_fixed_u64(in, bits)) return ec;
        out = std::bit_cast<double>(bits);
        return {};
    }
    case 3: {
        std::uint64_t bits = 0;
        if (auto ec = ser::read_fixed_u64(in, bits)) return ec;
        out = static_cast<std::int64_t>(bits);
        return {};
    }
    case 4: {
        zdr::timespec t{};
        if (auto ec = ser::read_timespec(in, t.tv_sec, t.tv_nsec)) return ec;
        out = t;
        return {};
    }
    default: return read_packed(in, out.emplace<packed_bytes>());
    }
}

// Group keys: doubles compare as values with every NaN one key and -0.0
// equal to 0.0.
[[nodiscard]] bool same_value(const group_value& a, const group_value& b) noexcept
{
    if (const double* x = std::get_if<double>(&a)) {
        const double y = std::get<double>(b);
        return (std::isnan(*x) && std::isnan(y)) || *x == y;
    }
    return a == b;
}

[[nodiscard]] std::uint64_t mix(std::uint64_t h, std::uint64_t v) noexcept
{
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

[[nodiscard]] std::uint64_t bytes_hash(std::string_view bytes) noexcept { return std::hash<std::string_view>{}(bytes); }

// A hash of a group's key that agrees with same_value: every NaN, and -0.0
// and 0.0, hash alike.
[[nodiscard]] std::uint64_t key_hash(const aggregate_group& g) noexcept
{
    std::uint64_t h = mix(static_cast<std::uint64_t>(g.time.tv_sec), static_cast<std::uint64_t>(g.time.tv_nsec));
    return std::visit(
        [h](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return h;
            } else if constexpr (std::is_same_v<T, std::string>) {
                return mix(h, bytes_hash(v));
            } else if constexpr (std::is_same_v<T, double>) {
                const double d = std::isnan(v) ? std::numeric_limits<double>::quiet_NaN() : v == 0 ? 0.0 : v;
                return mix(h, std::bit_cast<std::uint64_t>(d));
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return mix(h, static_cast<std::uint64_t>(v));
            } else if constexpr (std::is_same_v<T, zdr::timespec>) {
                return mix(mix(h, static_cast<std::uint64_t>(v.tv_sec)), static_cast<std::uint64_t>(v.tv_nsec));
            } else {
                return mix(h, bytes_hash(v.bytes));
            }
        },
        g.value);
}

// The groups already read, by key, as their places in the groups read: a
// group is looked up once, whatever the number before it.
struct held_group_hash {
    const std::vector<aggregate_group>* groups;
    std::size_t operator()(std::size_t i) const noexcept { return key_hash((*groups)[i]); }
};
struct held_group_equal {
    const std::vector<aggregate_group>* groups;
    bool operator()(std::size_t a, std::size_t b) const noexcept
    {
        const aggregate_group& x = (*groups)[a];
        const aggregate_group& y = (*groups)[b];
        return x.time == y.time && same_value(x.value, y.value);
    }
};

[[nodiscard]] error_code read_groups(input_span& in, aggregated_groups& out)
{
    if (auto ec = ser::read_byte(in, out.kind)) return ec;
    if (out.kind > 5) return ser::detail::undefined_variant_index(out.kind);
    std::uint64_t m = 0;
    if (auto ec = client::read_bounded_count(in, m)) return ec;
    out.groups.reserve(static_cast<std::size_t>(m));
    boost::unordered_flat_set<std::size_t, held_group_hash, held_group_equal> held(
        static_cast<std::size_t>(m), held_group_hash{&out.groups}, held_group_equal{&out.groups});
    network::deadline_check deadline;
    for (std::uint64_t i = 0; i < m; ++i) {
        if (deadline.passed()) return network::call_timeout_error();
        aggregate_group& g = out.groups.emplace_back();
        if (auto ec = ser::read_timespec(in, g.time.tv_sec, g.time.tv_nsec)) return ec;
        if (auto ec = read_value(in, out.kind, g.value)) return ec;
        if (auto ec = ser::read_partial_result(in, g.result)) return ec;
        // Of two groups with one key the first stays.
        if (!held.insert(out.groups.size() - 1).second) out.groups.pop_back();
    }
    return {};
}

} // namespace

const aggregated_groups* find_aggregate(const partial_aggregate_map& map, const aggregated_column_key& key) noexcept
{
    for (const auto& [k, groups] : map)
        if (k == key) return &groups;
    return nullptr;
}

serialization::error_code decode_partial_aggregates(serialization::input_span& in, partial_aggregate_map& out)
{
    std::uint64_t n = 0;
    if (auto ec = client::read_bounded_count(in, n)) return ec;
    out.clear();
    out.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        aggregated_column_key key;
        if (auto ec = read_key(in, key)) return ec;
        aggregated_groups groups;
        if (auto ec = read_groups(in, groups)) return ec;
        if (!find_aggregate(out, key)) out.emplace_back(std::move(key), std::move(groups));
    }
    return {};
}

serialization::error_code read_counted_partial_aggregates(serialization::input_span& in, std::uint64_t& points,
                                                          partial_aggregate_map& out)
{
    if (auto ec = serialization::read_varint64(in, points)) return ec;
    return decode_partial_aggregates(in, out);
}

namespace {

// The bytes of a string or packed key, kept; none for empty bytes.
[[nodiscard]] const std::uint8_t* kept_key(std::deque<std::string>& storage, const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return nullptr;
    storage.emplace_back(reinterpret_cast<const char*>(data), size);
    return reinterpret_cast<const std::uint8_t*>(storage.back().data());
}

// Keys of one fixed-width value after the bucket time: a double, an int64
// or a timestamp.
template <typename K>
inline constexpr bool fixed_width_key =
    std::is_same_v<K, double_group_key> || std::is_same_v<K, int64_group_key> || std::is_same_v<K, timestamp_group_key>;

template <typename K>
[[nodiscard]] error_code read_fixed_width_key(input_span& in, zdr::timespec t, K& key)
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
// bytes copied into `storage` when `keep`).
template <typename Map>
[[nodiscard]] error_code read_map_key(input_span& in, std::uint8_t kind, bool keep, std::deque<std::string>& storage,
                                      typename Map::key_type& key)
{
    using K = typename Map::key_type;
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
    if (keep) groups.reserve(static_cast<std::size_t>(m));
    aggregation::partial_result state;
    // Past the call's deadline the groups stop being read: the time-out.
    network::deadline_check deadline;
    for (std::uint64_t i = 0; i < m; ++i) {
        if (deadline.passed()) return network::call_timeout_error();
        typename Map::key_type key{};
        if (auto ec = read_map_key<Map>(in, kind, keep, storage, key)) return ec;
        if (auto ec = ser::read_partial_result(in, state)) return ec;
        if (!keep) continue;
        if (!checks.state(column, state)) return ser::error::inconsistent_result;
        groups.emplace_back(key, aggregation::group_state{std::move(state)});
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
        switch (kind) {
        case 0: ec = read_map_groups<bucket_group_map>(in, kind, m, keep, key, key_storage, checks, groups); break;
        case 1: ec = read_map_groups<string_group_map>(in, kind, m, keep, key, key_storage, checks, groups); break;
        case 2: ec = read_map_groups<double_group_map>(in, kind, m, keep, key, key_storage, checks, groups); break;
        case 3: ec = read_map_groups<int64_group_map>(in, kind, m, keep, key, key_storage, checks, groups); break;
        case 4: ec = read_map_groups<timestamp_group_map>(in, kind, m, keep, key, key_storage, checks, groups); break;
        default: ec = read_map_groups<packed_group_map>(in, kind, m, keep, key, key_storage, checks, groups); break;
        }
        if (ec) return ec;
        if (keep) out.push_back({std::move(key), kind, std::move(groups)});
    }
    return {};
}

namespace {

// One group's key read where it stands: string and packed keys point into
// the input until kept.
template <typename Key>
[[nodiscard]] error_code read_key_fields(input_span& in, Key& key)
{
    zdr::timespec t{};
    // The keys of a GROUP BY without time buckets: two one-byte varints.
    if (in.size >= 2 && in.data[0] < 0x80 && in.data[1] < 0x80) {
        t.tv_sec = in.data[0];
        t.tv_nsec = in.data[1];
        in.consume(2);
    } else if (auto ec = ser::read_timespec(in, t.tv_sec, t.tv_nsec)) {
        return ec;
    }
    if constexpr (std::is_same_v<Key, zdr::timespec>) {
        key = t;
    } else if constexpr (std::is_same_v<Key, string_group_key>) {
        ser::byte_span bytes;
        if (auto ec = ser::read_span(in, bytes)) return ec;
        const bool none = bytes.empty();
        key = string_group_key{t, none ? nullptr : bytes.data(), none ? nullptr : bytes.data() + bytes.size()};
    } else if constexpr (fixed_width_key<Key>) {
        if (auto ec = read_fixed_width_key(in, t, key)) return ec;
    } else {
        const std::uint8_t* record = nullptr;
        std::uint32_t total = 0;
        if (auto ec = check_packed(in, record, total)) return ec;
        key = packed_group_key_ref{t, record};
    }
    return {};
}

// The same, inline for a double or int64 key with room after it (its two
// time varints and the value's word read at once): it runs once a key of
// every group of a reply.
template <typename Key>
[[nodiscard, gnu::always_inline]] inline error_code read_key_view(input_span& in, Key& key)
{
    if constexpr (std::is_same_v<Key, double_group_key> || std::is_same_v<Key, int64_group_key>) {
        // Room for two ten-byte varints and the word: no bound tested byte
        // by byte (a varint that does not end is left to the reader below).
        using aggregation::group_state_detail::varint_within_ten;
        if (in.size >= 28) {
            std::uint64_t seconds = 0, nanoseconds = 0;
            const std::size_t a = varint_within_ten(in.data, seconds);
            const std::size_t b = a == 0 ? 0 : varint_within_ten(in.data + a, nanoseconds);
            if (b != 0) {
                const zdr::timespec t{static_cast<std::int64_t>(seconds), static_cast<std::int64_t>(nanoseconds)};
                const std::uint64_t bits = ser::load_le64(in.data + a + b);
                if constexpr (std::is_same_v<Key, double_group_key>)
                    key = double_group_key{t, std::bit_cast<double>(bits)};
                else
                    key = int64_group_key{t, static_cast<std::int64_t>(bits)};
                in.consume(a + b + 8);
                return {};
            }
        }
    }
    return read_key_fields(in, key);
}

template <typename Key>
[[nodiscard]] error_code skip_key(input_span& in)
{
    Key key{};
    return read_key_view<Key>(in, key);
}

// The key with its bytes copied into `storage`.
template <typename Key>
[[nodiscard]] Key kept(std::deque<std::string>& storage, const Key& key)
{
    if constexpr (std::is_same_v<Key, string_group_key>) {
        if (key.begin == nullptr) return key;
        const auto size = static_cast<std::size_t>(key.end - key.begin);
        const std::uint8_t* begin = kept_key(storage, key.begin, size);
        return string_group_key{key.bucket, begin, begin + size};
    } else if constexpr (std::is_same_v<Key, packed_group_key_ref>) {
        if (key.block == nullptr) return key;
        std::uint32_t total = 0;
        std::memcpy(&total, key.block, 4);
        return packed_group_key_ref{key.bucket, kept_key(storage, key.block, total)};
    } else {
        (void)storage;
        return key;
    }
}

// Keys of one layout compare as their fields; others by their order.
template <typename Key>
[[nodiscard]] bool same_key(const Key& a, const Key& b) noexcept
{
    if constexpr (std::is_same_v<Key, zdr::timespec>)
        return a == b;
    else if constexpr (std::is_same_v<Key, int64_group_key> || std::is_same_v<Key, timestamp_group_key>)
        return a.bucket == b.bucket && a.value == b.value;
    else
        return group_key_equal{}(a, b);
}

struct flat_column_input {
    const aggregated_column_key* key = nullptr;
    std::uint64_t groups = 0;
    bool keep = false;
    // The states are checked, not kept: read in place later.
    bool in_place = false;
    // The keys of the reply's first kept column, or null.
    const group_key_list* first = nullptr;
};

// One group's state read into `state` (kept, or a scratch state) and, where
// the column is kept, judged by the checks.
[[nodiscard]] error_code read_and_check_state(input_span& in, const flat_column_input& c, aggregate_map_checks& checks,
                                              std::size_t& on_count, aggregation::group_state& state)
{
    if (auto ec = aggregation::read_group_state(in, state)) return ec;
    if (!c.keep) return {};
    if (!checks.flat_state(*c.key, state)) return ser::error::inconsistent_result;
    on_count = checks.passes_on_count();
    return {};
}

// One group's state as the flat read takes it: read and judged as above,
// unless it is not kept, of fixed layout and with room after it; such a
// state is measured where it lies instead: passed over where the column is
// dropped, accepted where it is of the alternative the checks pass on a
// count that is not negative (`on_count`, asked again after every call of
// flat_state). Inline: it runs once a state of every group of a reply.
[[nodiscard, gnu::always_inline]] inline error_code read_flat_state(input_span& in, const flat_column_input& c,
                                                                    bool kept, aggregate_map_checks& checks,
                                                                    std::size_t& on_count,
                                                                    aggregation::group_state& state)
{
    if (!kept && in.size >= aggregation::group_state_detail::room_for_fixed_state) {
        std::int64_t count = 0;
        const std::size_t n = aggregation::fixed_state_length(in.data, count);
        if (n != 0 && (!c.keep || (in.data[0] == on_count && count >= 0))) {
            in.consume(n);
            return {};
        }
    }
    return read_and_check_state(in, c, checks, on_count, state);
}

template <typename Key>
[[nodiscard]] error_code read_flat_groups(input_span& in, const flat_column_input& c, std::deque<std::string>& storage,
                                          aggregate_map_checks& checks, flat_reply_column& out)
{
    const std::vector<Key>* first = c.first != nullptr ? &std::get<std::vector<Key>>(*c.first) : nullptr;
    bool shared = first != nullptr && first->size() == c.groups;
    std::vector<Key> keys;
    if (c.keep) {
        if (!c.in_place) out.states.reserve(static_cast<std::size_t>(c.groups));
        if (!shared) keys.reserve(static_cast<std::size_t>(c.groups));
    }
    const input_span start = in;
    // A state of a column passed over, or read in place, is read into one
    // scratch state.
    aggregation::group_state dropped;
    const bool states_kept = c.keep && !c.in_place;
    std::size_t on_count = c.keep ? checks.passes_on_count() : aggregation::partial_result_alternatives;
    // Past the call's deadline the groups stop being read: the time-out.
    network::deadline_check deadline;
    for (std::uint64_t i = 0; i < c.groups; ++i) {
        if (deadline.passed()) return network::call_timeout_error();
        Key key{};
        if (auto ec = read_key_view<Key>(in, key)) return ec;
        if (auto ec = read_flat_state(in, c, states_kept, checks, on_count,
                                      states_kept ? out.states.emplace_back() : dropped))
            return ec;
        if (!c.keep) continue;
        if (shared && !same_key((*first)[i], key)) {
            // The first key that differs: the keys before it are the first
            // column's (already kept).
            shared = false;
            keys.reserve(static_cast<std::size_t>(c.groups));
            keys.assign(first->begin(), first->begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (!shared) keys.push_back(kept(storage, key));
    }
    out.shares_keys = shared;
    if (!shared) out.keys = std::move(keys);
    if (c.in_place) {
        out.groups = start.first(start.size - in.size);
        out.group_count = c.groups;
    }
    return {};
}

// The fewest bytes a group of key kind `kind` takes: two time varints, the
// value's least width (a text's length varint, a double or int64, two
// varints, a packed record's size word) and a state's index byte.
[[nodiscard]] constexpr std::size_t least_group_bytes(std::uint8_t kind) noexcept
{
    constexpr std::size_t times_and_state = 3;
    switch (kind) {
    case 0: return times_and_state;
    case 1: return times_and_state + 1;
    case 2:
    case 3: return times_and_state + 8;
    case 4: return times_and_state + 2;
    default: return times_and_state + 4;
    }
}

[[nodiscard]] error_code read_flat_column(input_span& in, std::uint8_t kind, const flat_column_input& c,
                                          std::deque<std::string>& storage, aggregate_map_checks& checks,
                                          flat_reply_column& out)
{
    switch (kind) {
    case 0: return read_flat_groups<zdr::timespec>(in, c, storage, checks, out);
    case 1: return read_flat_groups<string_group_key>(in, c, storage, checks, out);
    case 2: return read_flat_groups<double_group_key>(in, c, storage, checks, out);
    case 3: return read_flat_groups<int64_group_key>(in, c, storage, checks, out);
    case 4: return read_flat_groups<timestamp_group_key>(in, c, storage, checks, out);
    default: return read_flat_groups<packed_group_key_ref>(in, c, storage, checks, out);
    }
}

} // namespace

serialization::error_code read_counted_flat_aggregates(serialization::input_span& in, std::uint64_t& points,
                                                       std::vector<flat_reply_column>& out,
                                                       std::deque<std::string>& key_storage,
                                                       aggregate_map_checks& checks, flat_states states)
{
    using verdict = aggregate_map_checks::verdict;
    if (auto ec = serialization::read_varint64(in, points)) return ec;
    std::uint64_t n = 0;
    if (auto ec = client::read_bounded_count(in, n)) return ec;
    out.clear();
    std::optional<std::uint8_t> first_kind;
    for (std::uint64_t i = 0; i < n; ++i) {
        flat_reply_column column;
        std::uint8_t kind = 0;
        flat_column_input c;
        c.key = &column.key;
        verdict v = verdict::drop;
        const auto key_of = [](const flat_reply_column& k) -> const aggregated_column_key& { return k.key; };
        if (auto ec = read_column_head(in, column.key, kind, c.groups, out, key_of, checks, v)) return ec;
        c.keep = v == verdict::keep;
        c.in_place = states == flat_states::in_place;
        // Room is made for a kept column's groups only once they could fit.
        if (c.keep && c.groups > in.size / least_group_bytes(kind)) return ser::error::unexpected_eof;
        // Keys are shared only between columns of one kind.
        if (c.keep && !out.empty() && first_kind == kind) c.first = &out.front().keys;
        if (auto ec = read_flat_column(in, kind, c, key_storage, checks, column)) return ec;
        if (!c.keep) continue;
        if (out.empty()) first_kind = kind;
        out.push_back(std::move(column));
    }
    return {};
}

serialization::error_code flat_state_cursor::skip_key()
{
    switch (kind_) {
    case 0: return query::skip_key<zdr::timespec>(in_);
    case 1: return query::skip_key<string_group_key>(in_);
    case 2: return query::skip_key<double_group_key>(in_);
    case 3: return query::skip_key<int64_group_key>(in_);
    case 4: return query::skip_key<timestamp_group_key>(in_);
    default: return query::skip_key<packed_group_key_ref>(in_);
    }
}

} // namespace zdr::query
