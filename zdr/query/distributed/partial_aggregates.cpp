// The aggregated reply decoded into groups of partial results, each key
// once (decode_partial_aggregates).
#include "zdr/query/distributed/partial_aggregates.hpp"

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include <boost/unordered/unordered_flat_set.hpp>

#include "zdr/aggregation/state/partial_result_wire.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/distributed/reply_fields.hpp"

namespace zdr::query {

namespace {

using namespace reply_fields;

// Reads one group's value as the alternative its column's kind calls for. The kind is fixed per
// column, so all groups of a column hold the same alternative, which same_value relies on.
[[nodiscard]] error_code read_value(input_span& in, group_key_kind kind, group_value& out)
{
    switch (kind) {
    case group_key_kind::bucket: out = std::monostate{}; return {};
    case group_key_kind::text: return read_text(in, out.emplace<std::string>());
    case group_key_kind::real: {
        std::uint64_t bits = 0;
        if (auto ec = ser::read_fixed_u64(in, bits)) return ec;
        // The bits are kept as sent, so a NaN or -0.0 stays in the stored key; only same_value and
        // key_hash fold them together.
        out = std::bit_cast<double>(bits);
        return {};
    }
    case group_key_kind::integer: {
        std::uint64_t bits = 0;
        if (auto ec = ser::read_fixed_u64(in, bits)) return ec;
        out = static_cast<std::int64_t>(bits);
        return {};
    }
    case group_key_kind::timestamp: {
        zdr::timespec t{};
        if (auto ec = ser::read_timespec(in, t.tv_sec, t.tv_nsec)) return ec;
        out = t;
        return {};
    }
    // Packed leaves the switch for the read after it, which also gives the function a return on
    // every path.
    case group_key_kind::packed: break;
    }
    return read_packed(in, out.emplace<packed_bytes>());
}

// Group keys: doubles compare as values with every NaN one key and -0.0
// equal to 0.0.
[[nodiscard]] bool same_value(const group_value& a, const group_value& b) noexcept
{
    if (const double* x = std::get_if<double>(&a)) {
        // std::get would throw, and so terminate here, if `b` held another alternative; both
        // values must come from one column.
        const double y = std::get<double>(b);
        return (std::isnan(*x) && std::isnan(y)) || *x == y;
    }
    return a == b;
}

// Folds `v` into `h`. The order counts: seconds 1 with nanoseconds 2 and seconds 2 with
// nanoseconds 1 generally hash apart.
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
                // A bucket key has no value, so its time alone decides the hash.
                return h;
            } else if constexpr (std::is_same_v<T, std::string>) {
                return mix(h, bytes_hash(v));
            } else if constexpr (std::is_same_v<T, double>) {
                // -0.0 == 0 holds, so both zeros hash as 0.0; their raw bits differ in the sign
                // and would put equal keys in different places of the set.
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
    // Points at the vector, not at its elements, so the set stays valid if the vector reallocates.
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

// Appends to `out.groups`, so the caller passes an empty `out`. After an error `out` may end in a
// half-read group and is to be discarded.
[[nodiscard]] error_code read_groups(input_span& in, aggregated_groups& out)
{
    if (auto ec = ser::read_byte(in, out.kind)) return ec;
    const std::optional<group_key_kind> kind = group_key_kind_of(out.kind);
    if (!kind) return ser::detail::undefined_variant_index(out.kind);
    std::uint64_t m = 0;
    // The count is bounded against the input before room is reserved, so a short reply cannot
    // claim an arbitrary number of groups.
    if (auto ec = client::read_bounded_count(in, m)) return ec;
    out.groups.reserve(static_cast<std::size_t>(m));
    boost::unordered_flat_set<std::size_t, held_group_hash, held_group_equal> held(
        static_cast<std::size_t>(m), held_group_hash{&out.groups}, held_group_equal{&out.groups});
    network::deadline_check deadline;
    for (std::uint64_t i = 0; i < m; ++i) {
        if (deadline.passed()) return network::call_timeout_error();
        // The group goes into the vector before it is looked up, since the set hashes and compares
        // by place. With keys A, B, A the third lands at place 2, the set finds its equal at 0,
        // and place 2 is removed and reused by the next group.
        aggregate_group& g = out.groups.emplace_back();
        if (auto ec = ser::read_timespec(in, g.time.tv_sec, g.time.tv_nsec)) return ec;
        if (auto ec = read_value(in, *kind, g.value)) return ec;
        // The result of a repeated key is read too, since the next group starts right after it.
        if (auto ec = ser::read_partial_result(in, g.result)) return ec;
        // Of two groups with one key the first stays.
        if (!held.insert(out.groups.size() - 1).second) out.groups.pop_back();
    }
    return {};
}

} // namespace

// Scans the columns in order. The pointer is into `map` and lasts until the map is changed.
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
        if (auto ec = reply_fields::read_key(in, key)) return ec;
        // Fresh for each column, so a failure inside it leaves nothing of that column in `out`.
        aggregated_groups groups;
        if (auto ec = read_groups(in, groups)) return ec;
        // Tested only after the groups are read: a repeated column must still be consumed for the
        // next one to start at its own first byte.
        if (!find_aggregate(out, key)) out.emplace_back(std::move(key), std::move(groups));
    }
    return {};
}

serialization::error_code read_counted_partial_aggregates(serialization::input_span& in, std::uint64_t& points,
                                                          partial_aggregate_map& out)
{
    // The count precedes the body, so it must be taken off `in` first; `points` stays set even if
    // the body then fails to decode.
    if (auto ec = serialization::read_varint64(in, points)) return ec;
    return decode_partial_aggregates(in, out);
}

} // namespace zdr::query
