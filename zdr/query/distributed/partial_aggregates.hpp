// The aggregated body a node answers to an aggregated read of one table
// (the table-range estimate, LOOKBACK): per aggregated column the groups the
// node saw, each with one partial aggregation result.
//
//   N                  bounded count (refused above ten times the bytes left)
//   N columns:
//     aggregation      1 byte (zdr::aggregation_type; any value accepted)
//     table name       varint length + bytes
//     column name      varint length + bytes
//     JSON path        only when at least five bytes remain and the next two
//                      are 0xFF 0xFE: those two bytes, a bounded count, then
//                      per step 0 + varint length + bytes (a key) or 1 +
//                      4 bytes little-endian (an index)
//     parameters       bounded count; every parameter (0 varint, 1 interval:
//                      three varint32 and two varint64, 2 string) is read,
//                      then any parameter at all refuses the column
//     group-map kind   1 byte (group_key_kind.hpp): 0 time only, 1 string,
//                      2 double, 3 int64, 4 timestamp, 5 packed values
//     M                bounded count
//     M groups:        seconds, nanoseconds (varints, signed); the value by
//                      kind (0 none, 1 varint length + bytes, 2 8-byte
//                      double, 3 8-byte int64, 4 two signed varints, 5 a
//                      packed-values record); the partial result (one
//                      index byte, then its payload)
//   packed values:     u32 total size T (counting itself; 0: no value, four
//                      bytes consumed), then u8 element count C (0: no value,
//                      T bytes consumed), then C elements (tag 0 none, 1 32
//                      bytes, 2 and 3 8 bytes, 4 u32 length + bytes, 5 16
//                      bytes) filling the record exactly; T below 5, a tag
//                      above 5, an element past the end or bytes left over
//                      are error 1, T beyond the input error 2
//
// Errors (serialization category): a count beyond the input or any short
// field 2; a kind above 5 or an unknown step or parameter kind 3 ("cannot
// deserialize variant: index {} is undefined" logged); parameters present
// 3 ("cannot deserialize the native function: expected no parameters got
// {}" logged); a refused packed record 1; partial results as their reader
// says. Past the call's deadline the groups stop being read: the time-out
// (network::call_timeout_error()). Of two columns with one key, and of two groups with one key in a
// column, the first is kept. Strings and packed records are copied: the
// decoded map does not point into the payload.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <deque>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zdr/aggregation/merge/flat_groups.hpp"
#include "zdr/aggregation/merge/group_key_kind.hpp"
#include "zdr/aggregation/merge/group_maps.hpp"
#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/query/expression/sub_select.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

struct packed_bytes {
    std::string bytes; // the whole record, size field included; empty: no value
    friend bool operator==(const packed_bytes&, const packed_bytes&) = default;
};

// A group's value by the map's kind: none, string, double, int64, timestamp,
// packed values.
using group_value = std::variant<std::monostate, std::string, double, std::int64_t, zdr::timespec, packed_bytes>;

struct aggregate_group {
    zdr::timespec time{};
    group_value value;
    aggregation::partial_result result;
};

struct aggregated_groups {
    std::uint8_t kind = 0;
    std::vector<aggregate_group> groups; // in the order received, each key once
};

using partial_aggregate_map = std::vector<std::pair<aggregated_column_key, aggregated_groups>>;

// Replaces `out` with the body's columns. After a failure `out` holds the
// columns decoded before the failing one.
[[nodiscard]] serialization::error_code decode_partial_aggregates(serialization::input_span& in,
                                                                  partial_aggregate_map& out);

// A node's answer to an aggregated read: the count of points it read (a
// varint), then the aggregated body above.
[[nodiscard]] serialization::error_code
read_counted_partial_aggregates(serialization::input_span& in, std::uint64_t& points, partial_aggregate_map& out);

// The groups of `key`, or null.
[[nodiscard]] const aggregated_groups* find_aggregate(const partial_aggregate_map& map,
                                                      const aggregated_column_key& key) noexcept;

// The same answer read for merging: every column the reader keeps goes
// straight into a group map of its kind (group_maps.hpp: 0 bucket, 1 string,
// 2 double, 3 int64, 4 timestamp, 5 packed record), without the groups'
// copies in between; string and packed keys are copied into `key_storage`
// (an empty text or record is a key without bytes). Of two groups with one
// key the first stays, as of two columns with one key.
struct aggregate_map_column {
    aggregated_column_key key;
    std::uint8_t kind = 0;
    group_map_variant groups;
};

// What the reader asks of its caller as it reads: per column (before its
// groups) whether to keep it, pass over it (its groups are read and
// dropped) or refuse the answer; per state of a kept column whether it is
// acceptable. A refusal ends the read with inconsistent_result (the caller
// keeps its own account of why).
class aggregate_map_checks {
public:
    enum class verdict : std::uint8_t { keep, drop, refuse };
    virtual ~aggregate_map_checks() = default;
    [[nodiscard]] virtual verdict column(const aggregated_column_key& key, std::uint8_t kind) = 0;
    [[nodiscard]] virtual bool state(const aggregated_column_key& key, const aggregation::partial_result& state) = 0;
    // The same check of a state read straight into a group's state (the
    // flat read); by default the state is judged as a partial result.
    [[nodiscard]] virtual bool flat_state(const aggregated_column_key& key, const aggregation::group_state& state)
    {
        return this->state(key, state.to_partial());
    }
    // The alternative whose states of the column being read flat_state
    // accepts on a count that is not negative alone (their only field it
    // judges), without a change to the checks; partial_result_alternatives
    // for none. Asked as the column starts and after every flat_state: a
    // flat read in place then judges such states of fixed layout where they
    // lie, with no copy into a group state and no call.
    [[nodiscard]] virtual std::size_t passes_on_count() const noexcept
    {
        return aggregation::partial_result_alternatives;
    }
};

// `out` is replaced by the kept columns, in the answer's order; other
// errors as decode_partial_aggregates gives them, the time-out among them
// once the call's deadline has passed.
[[nodiscard]] serialization::error_code read_counted_aggregate_maps(serialization::input_span& in,
                                                                    std::uint64_t& points,
                                                                    std::vector<aggregate_map_column>& out,
                                                                    std::deque<std::string>& key_storage,
                                                                    aggregate_map_checks& checks);

// The same answer read for a flat merge (flat_groups.hpp): per kept column
// its keys and, in the same order, its states as group states. A column
// whose keys are those of the first kept column, in the same order (as a
// node sends the columns of one GROUP BY), holds no keys of its own and
// says so; string and packed keys are copied into `key_storage` once, not
// once a column. Unlike the maps above, a column's groups stay in the
// answer's order and may repeat a key (the merge keeps the first); the
// checks and errors are those of read_counted_aggregate_maps. The states
// are read into group states where they are kept, with no partial result
// between; a column whose group count could not fit in the bytes left (each
// group takes at least its two time varints, its value's least width and a
// state's index byte) is refused as short input (error 2) before room is
// made for its groups.
//
// With flat_states::in_place the states are read and checked all the same,
// but not kept: the column tells where its groups lie in the answer (and how
// many there are), and a flat_state_cursor reads them from there once the
// whole answer is accepted, so that a large answer is merged without its
// states being held a second time.
struct flat_reply_column {
    aggregated_column_key key;
    bool shares_keys = false;
    aggregation::group_key_list keys;
    std::vector<aggregation::group_state> states;
    // Read in place: the column's groups as they lie in the answer, and
    // their count.
    serialization::input_span groups{nullptr, 0};
    std::uint64_t group_count = 0;
    // Read in place: where group c * flat_chunk_groups begins in `groups`,
    // for every chunk c, so that chunks of the column merge apart; and
    // whether no two of its keys are one group, as told by their coming in
    // a strict order (int64 keys: by bucket, then by the value's bytes from
    // the lowest, the order nodes send them in).
    std::vector<std::size_t> chunk_starts;
    bool distinct_keys = false;
    // Read in place, int64 and double keys: the keys too stay in the answer
    // (`keys` is left empty), read by the merge with the states
    // (flat_state_cursor::next_keyed). Whether a column shares the first
    // column's keys is then told by a hash of its keys in order
    // (`key_hash`), and the merge compares each shared key with the first
    // column's as it reads them: a column whose keys differ after all fails
    // the merge with inconsistent_result. The first column keeps one key in
    // each flat_key_sample_step groups (`key_samples`, at
    // flat_key_sample_at) for the merge to split its groups by.
    bool keys_in_place = false;
    std::uint64_t key_hash = 0;
    aggregation::group_key_list key_samples;
};

// The groups of a chunk of a column read in place.
inline constexpr std::size_t flat_chunk_groups = 16384;

// The keys sampled from a first column whose keys stay in place: about this
// many, one at a place drawn within each step of groups. A node sends its
// keys in the order of their bytes from the lowest, so that keys a fixed
// step apart can all fall in a few ranges of values, and parts split at
// them are then far apart in size.
inline constexpr std::size_t flat_key_samples = 8192;
[[nodiscard]] constexpr std::uint64_t flat_key_sample_step(std::uint64_t groups) noexcept
{
    return groups < 2 * flat_key_samples ? 1 : groups / flat_key_samples;
}
// The group sampled in step `j`.
[[nodiscard]] constexpr std::uint64_t flat_key_sample_at(std::uint64_t j, std::uint64_t step) noexcept
{
    std::uint64_t x = (j + 1) * 0x9e3779b97f4a7c15ULL;
    x ^= x >> 31;
    return j * step + (step == 1 ? 0 : x % step);
}

// Whether a column of keys `Key` read in place keeps its keys in place.
template <typename Key>
inline constexpr bool keys_stay_in_place =
    std::is_same_v<Key, int64_group_key> || std::is_same_v<Key, double_group_key>;

// Whether two keys of a reply are one group's: keys of one layout compare
// as their fields, others by their order (as the table compares them).
template <typename Key>
[[nodiscard]] bool same_group_key(const Key& a, const Key& b) noexcept
{
    if constexpr (std::is_same_v<Key, zdr::timespec>)
        return a == b;
    else if constexpr (std::is_same_v<Key, int64_group_key> || std::is_same_v<Key, timestamp_group_key>)
        return a.bucket == b.bucket && a.value == b.value;
    else
        return aggregation::group_key_equal{}(a, b);
}

// The time varints of the last int64 or double key read of a column, as
// bytes: the keys of one column mostly share their time (all of them do
// without time buckets), so that the next key's time is told by comparing
// its first bytes with these, not by decoding its varints again.
struct word_key_times {
    std::uint64_t bytes[2]{};
    std::uint64_t masks[2]{};
    std::size_t length = 0; // the two varints' bytes; 0: none kept
    zdr::timespec time{};
};

// An int64 or double key at `in` (two time varints and the value's word)
// into `key`; short input where it does not fit, a varint that does not end
// within ten bytes refused as its reader refuses it. `times` holds the time
// of the column's last key. Inline: it runs once a group of every column
// read in place.
template <typename Key>
[[nodiscard, gnu::always_inline]] inline serialization::error_code read_word_key(serialization::input_span& in,
                                                                                 Key& key, word_key_times& times)
{
    static_assert(keys_stay_in_place<Key>);
    const auto make = [](zdr::timespec t, std::uint64_t bits) {
        if constexpr (std::is_same_v<Key, double_group_key>)
            return double_group_key{t, std::bit_cast<double>(bits)};
        else
            return int64_group_key{t, static_cast<std::int64_t>(bits)};
    };
    // Room for two ten-byte varints and the word: no bound tested byte by
    // byte.
    if (in.size >= 28) {
        const std::uint64_t first = serialization::load_le64(in.data);
        const std::uint64_t second = serialization::load_le64(in.data + 8);
        if (times.length != 0 &&
            (((first ^ times.bytes[0]) & times.masks[0]) | ((second ^ times.bytes[1]) & times.masks[1])) == 0) {
            key = make(times.time, serialization::load_le64(in.data + times.length));
            in.consume(times.length + 8);
            return {};
        }
        using aggregation::group_state_detail::varint_within_ten;
        std::uint64_t seconds = 0, nanoseconds = 0;
        const std::size_t a = varint_within_ten(in.data, seconds);
        const std::size_t b = a == 0 ? 0 : varint_within_ten(in.data + a, nanoseconds);
        if (b != 0) {
            const zdr::timespec t{static_cast<std::int64_t>(seconds), static_cast<std::int64_t>(nanoseconds)};
            const std::size_t n = a + b;
            times.length = n <= 16 ? n : 0;
            times.bytes[0] = first;
            times.bytes[1] = second;
            times.masks[0] = n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
            times.masks[1] = n >= 16 ? ~std::uint64_t{0} : n <= 8 ? 0 : (std::uint64_t{1} << (8 * (n - 8))) - 1;
            times.time = t;
            key = make(t, serialization::load_le64(in.data + n));
            in.consume(n + 8);
            return {};
        }
    }
    zdr::timespec t{};
    if (auto ec = serialization::read_timespec(in, t.tv_sec, t.tv_nsec)) return ec;
    std::uint64_t bits = 0;
    if (auto ec = serialization::read_fixed_u64(in, bits)) return ec;
    key = make(t, bits);
    return {};
}

enum class flat_states : std::uint8_t { kept, in_place };

[[nodiscard]] serialization::error_code
read_counted_flat_aggregates(serialization::input_span& in, std::uint64_t& points, std::vector<flat_reply_column>& out,
                             std::deque<std::string>& key_storage, aggregate_map_checks& checks,
                             flat_states states = flat_states::kept);

// The states of a column read in place, group after group (each group's key
// passed over), from the answer's bytes, which must outlive the cursor. The
// column was checked as it was read: a fault now (short input, an unknown
// state) is its reader's error all the same, never a read past the end.
class flat_state_cursor {
public:
    flat_state_cursor(const flat_reply_column& column, std::uint8_t kind) noexcept
        : in_{column.groups}, left_{column.group_count}, kind_{group_key_kind_of(kind).value_or(group_key_kind::packed)}
    {}
    // The states of chunk `chunk` alone (none past the last chunk).
    flat_state_cursor(const flat_reply_column& column, std::uint8_t kind, std::size_t chunk) noexcept
        : in_{nullptr, 0}, kind_{group_key_kind_of(kind).value_or(group_key_kind::packed)}
    {
        if (chunk >= column.chunk_starts.size() || column.chunk_starts[chunk] > column.groups.size) return;
        const std::uint64_t first = std::uint64_t{chunk} * flat_chunk_groups;
        if (first >= column.group_count) return;
        in_ = serialization::input_span{column.groups.data + column.chunk_starts[chunk],
                                        column.groups.size - column.chunk_starts[chunk]};
        left_ = std::min<std::uint64_t>(flat_chunk_groups, column.group_count - first);
    }
    [[nodiscard]] std::uint64_t left() const noexcept { return left_; }
    // The next group's state into `out`; past the last group, short input.
    // Inline: it runs once a state of every group of a reply, in the
    // merge's own loop.
    [[nodiscard, gnu::always_inline]] serialization::error_code next(aggregation::group_state& out)
    {
        if (left_ == 0) return serialization::error::unexpected_eof;
        --left_;
        // With room for two ten-byte time varints and an 8-byte value (a
        // double or int64), the key is passed over with no bound tested byte by byte.
        if (has_word_value(kind_) && in_.size >= 28) {
            const std::size_t a = varint_length(in_.data);
            const std::size_t b = a == 0 ? 0 : varint_length(in_.data + a);
            if (b == 0) return serialization::error::unexpected_eof;
            in_.consume(a + b + 8);
        } else if (kind_ != group_key_kind::text && kind_ != group_key_kind::packed) {
            // Keys of fixed layout: two time varints, then an 8-byte value
            // (a double or int64) or two more varints (a timestamp).
            const unsigned varints = kind_ == group_key_kind::timestamp ? 4 : 2;
            for (unsigned v = 0; v < varints; ++v)
                if (!skip_varint()) return serialization::error::unexpected_eof;
            if (has_word_value(kind_)) {
                if (in_.size < 8) return serialization::error::unexpected_eof;
                in_.consume(8);
            }
        } else if (const serialization::error_code ec = skip_key()) {
            return ec;
        }
        return aggregation::read_group_state(in_, out);
    }
    // The same with the group's key read into `key` (int64 and double keys),
    // `times` the time of the last key read (read_word_key).
    template <typename Key>
    [[nodiscard, gnu::always_inline]] serialization::error_code next_keyed(Key& key, aggregation::group_state& out,
                                                                           word_key_times& times)
    {
        if (left_ == 0) return serialization::error::unexpected_eof;
        --left_;
        if (const serialization::error_code ec = read_word_key(in_, key, times)) return ec;
        return aggregation::read_group_state(in_, out);
    }

private:
    // A varint of at most ten bytes passed over, as its reader ends it;
    // false (nothing consumed) where it does not end within them.
    [[nodiscard]] bool skip_varint() noexcept
    {
        const std::size_t limit = in_.size < 10 ? in_.size : 10;
        for (std::size_t i = 0; i < limit; ++i)
            if (in_.data[i] < 0x80) {
                in_.consume(i + 1);
                return true;
            }
        return false;
    }
    // The length of a varint at `p`, with ten bytes there; 0 where it does
    // not end within them.
    [[nodiscard]] static std::size_t varint_length(const std::uint8_t* p) noexcept
    {
        for (std::size_t i = 0; i < 10; ++i)
            if (p[i] < 0x80) return i + 1;
        return 0;
    }
    // A key of another kind passed over (text and packed keys).
    [[nodiscard]] serialization::error_code skip_key();

    serialization::input_span in_;
    std::uint64_t left_ = 0;
    group_key_kind kind_ = group_key_kind::bucket;
};

} // namespace zdr::query
