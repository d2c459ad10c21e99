// The aggregated reply read for a flat merge (read_counted_flat_aggregates)
// and the cursor over its states read in place.
#include "zdr/query/distributed/partial_aggregates.hpp"

#include <bit>
#include <cstring>
#include <optional>
#include <type_traits>

#include "zdr/network/call_deadline.hpp"
#include "zdr/query/distributed/reply_fields.hpp"

namespace zdr::query {

namespace {

using namespace reply_fields;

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

// The same, inline for a double or int64 key: it runs once a key of every
// group of a reply.
template <typename Key>
[[nodiscard, gnu::always_inline]] inline error_code read_key_view(input_span& in, Key& key)
{
    if constexpr (keys_stay_in_place<Key>) {
        word_key_times none;
        return read_word_key(in, key, none);
    } else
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

// Whether int64 key `b` comes after `a` in the order nodes send their
// groups in: by bucket, then by the value's bytes from the lowest.
[[nodiscard]] inline bool strictly_after(const int64_group_key& a, const int64_group_key& b) noexcept
{
    if (a.bucket.tv_sec != b.bucket.tv_sec) return a.bucket.tv_sec < b.bucket.tv_sec;
    if (a.bucket.tv_nsec != b.bucket.tv_nsec) return a.bucket.tv_nsec < b.bucket.tv_nsec;
    return std::byteswap(static_cast<std::uint64_t>(a.value)) < std::byteswap(static_cast<std::uint64_t>(b.value));
}

struct flat_column_input {
    const aggregated_column_key* key = nullptr;
    std::uint64_t groups = 0;
    bool keep = false;
    // The states are checked, not kept: read in place later.
    bool in_place = false;
    // The reply's first kept column, or null.
    const flat_reply_column* first = nullptr;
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

// A key folded into the hash of a column's keys in order (their bits).
template <typename Key>
[[nodiscard]] std::uint64_t hashed_key(std::uint64_t hash, const Key& key) noexcept
{
    const auto value = std::bit_cast<std::uint64_t>(key.value);
    const std::uint64_t time = static_cast<std::uint64_t>(key.bucket.tv_sec) * 0x9e3779b97f4a7c15ULL ^
                               static_cast<std::uint64_t>(key.bucket.tv_nsec);
    hash = (hash ^ value) * 0xff51afd7ed558ccdULL;
    hash = (hash ^ time ^ (hash >> 29)) * 0xc4ceb9fe1a85ec53ULL;
    return hash ^ (hash >> 32);
}

// The groups of a kept column of int64 or double keys read in place: keys
// and states checked and left where they lie, the keys hashed in order (and
// sampled in the first column) instead of kept.
template <typename Key>
[[nodiscard]] error_code read_groups_in_place(input_span& in, const flat_column_input& c, aggregate_map_checks& checks,
                                              flat_reply_column& out)
{
    const input_span start = in;
    aggregation::group_state scratch;
    std::size_t on_count = checks.passes_on_count();
    out.chunk_starts.reserve(static_cast<std::size_t>(c.groups / flat_chunk_groups + 1));
    std::vector<Key> samples;
    const std::uint64_t step = flat_key_sample_step(c.groups);
    if (c.first == nullptr) samples.reserve(static_cast<std::size_t>(c.groups / step + 1));
    std::uint64_t next_sample = c.first == nullptr ? flat_key_sample_at(0, step) : c.groups;
    bool ordered = std::is_same_v<Key, int64_group_key>;
    Key previous{};
    std::uint64_t hash = c.groups;
    word_key_times times;
    network::deadline_check deadline;
    for (std::uint64_t i = 0; i < c.groups; ++i) {
        if (deadline.passed()) return network::call_timeout_error();
        if (i % flat_chunk_groups == 0) out.chunk_starts.push_back(start.size - in.size);
        Key key{};
        if (auto ec = read_word_key(in, key, times)) return ec;
        if constexpr (std::is_same_v<Key, int64_group_key>) {
            if (ordered && i != 0) ordered = strictly_after(previous, key);
            previous = key;
        }
        hash = hashed_key(hash, key);
        if (i == next_sample) {
            samples.push_back(key);
            next_sample = flat_key_sample_at(samples.size(), step);
        }
        if (auto ec = read_flat_state(in, c, false, checks, on_count, scratch)) return ec;
    }
    out.keys = std::vector<Key>{};
    out.keys_in_place = true;
    out.key_hash = hash;
    out.shares_keys =
        c.first != nullptr && c.first->keys_in_place && c.first->group_count == c.groups && c.first->key_hash == hash;
    out.distinct_keys = ordered;
    if (c.first == nullptr) out.key_samples = std::move(samples);
    out.groups = start.first(start.size - in.size);
    out.group_count = c.groups;
    return {};
}

template <typename Key>
[[nodiscard]] error_code read_flat_groups(input_span& in, const flat_column_input& c, std::deque<std::string>& storage,
                                          aggregate_map_checks& checks, flat_reply_column& out)
{
    if constexpr (keys_stay_in_place<Key>)
        if (c.keep && c.in_place) return read_groups_in_place<Key>(in, c, checks, out);
    const std::vector<Key>* first = c.first != nullptr ? &std::get<std::vector<Key>>(c.first->keys) : nullptr;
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
    const bool chunked = c.keep && c.in_place;
    if (chunked) out.chunk_starts.reserve(static_cast<std::size_t>(c.groups / flat_chunk_groups + 1));
    // Whether the keys so far come in strict order (int64 keys alone).
    bool ordered = std::is_same_v<Key, int64_group_key>;
    Key previous{};
    // Past the call's deadline the groups stop being read: the time-out.
    network::deadline_check deadline;
    for (std::uint64_t i = 0; i < c.groups; ++i) {
        if (deadline.passed()) return network::call_timeout_error();
        if (chunked && i % flat_chunk_groups == 0) out.chunk_starts.push_back(start.size - in.size);
        Key key{};
        if (auto ec = read_key_view<Key>(in, key)) return ec;
        if constexpr (std::is_same_v<Key, int64_group_key>) {
            if (ordered && i != 0) ordered = strictly_after(previous, key);
            previous = key;
        }
        if (auto ec = read_flat_state(in, c, states_kept, checks, on_count,
                                      states_kept ? out.states.emplace_back() : dropped))
            return ec;
        if (!c.keep) continue;
        if (shared && !same_group_key((*first)[i], key)) {
            // The first key that differs: the keys before it are the first
            // column's (already kept).
            shared = false;
            keys.reserve(static_cast<std::size_t>(c.groups));
            keys.assign(first->begin(), first->begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (!shared) keys.push_back(kept(storage, key));
    }
    out.shares_keys = shared;
    out.distinct_keys = ordered;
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
[[nodiscard]] constexpr std::size_t least_group_bytes(group_key_kind kind) noexcept
{
    constexpr std::size_t times_and_state = 3;
    switch (kind) {
    case group_key_kind::bucket: return times_and_state;
    case group_key_kind::text: return times_and_state + 1;
    case group_key_kind::real:
    case group_key_kind::integer: return times_and_state + 8;
    case group_key_kind::timestamp: return times_and_state + 2;
    case group_key_kind::packed: break;
    }
    return times_and_state + 4;
}

[[nodiscard]] error_code read_flat_column(input_span& in, group_key_kind kind, const flat_column_input& c,
                                          std::deque<std::string>& storage, aggregate_map_checks& checks,
                                          flat_reply_column& out)
{
    return with_group_key(kind, [&]<typename Key>(std::type_identity<Key>) {
        return read_flat_groups<Key>(in, c, storage, checks, out);
    });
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
        const group_key_kind named = *group_key_kind_of(kind);
        if (c.keep && c.groups > in.size / least_group_bytes(named)) return ser::error::unexpected_eof;
        // Keys are shared only between columns of one kind.
        if (c.keep && !out.empty() && first_kind == kind) c.first = &out.front();
        if (auto ec = read_flat_column(in, named, c, key_storage, checks, column)) return ec;
        if (!c.keep) continue;
        if (out.empty()) first_kind = kind;
        out.push_back(std::move(column));
    }
    return {};
}

serialization::error_code flat_state_cursor::skip_key()
{
    return with_group_key(kind_, [&]<typename Key>(std::type_identity<Key>) { return query::skip_key<Key>(in_); });
}

} // namespace zdr::query
