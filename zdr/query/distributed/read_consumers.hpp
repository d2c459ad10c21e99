// Consumers of the replies of table-wide reads: what each node's carrier
// replies add to an operation's accumulator.
//
// Every consumer is a set of steps over the one reply loop
// (reply_loop.hpp): the answering node traced, a reply's error returned at
// once, the content decoded outside the lock and folded in under the
// accumulator's lock. Content that does not decode ("could not deserialize
// entry: {}" logged), or that holds another kind of answer than the read
// asked for, fails the node (and with it the operation): skipping it would
// hand the caller a short result as if it were whole.
//
// Reply payloads:
//   shards (192)        varint count, then that many varints (signed 64-bit)
//   entry counts        varint count, then per entry a string (name) and a
//                       varint (its count); of two equal names the first wins
//   range reply (115)   one index byte, then
//                         0  count + string column pieces
//                         1  count + numeric records with 8-byte doubles
//                         2  count + numeric records with 8-byte int64 values
//                         3  count + numeric records with 16-byte values
//                       numeric record: leading word (varint), base time in
//                       ms (varint, signed), row offsets in ns (varint count,
//                       then 8 bytes each), values (varint count, then 8 or
//                       16 bytes each); the two counts must be equal
//   partial results     varint count, then the partial aggregation results
// Every count is refused (serialization error 2) when it exceeds ten times
// the bytes that remain, before anything is allocated.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <oneapi/tbb/queuing_mutex.h>

#include "zdr/chord/chord_carrier_reply.hpp"
#include "zdr/client/node_trace.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/serialization/string_pieces.hpp"
#include "zdr/time/timespec.hpp"
#include "zdr/util/error_categories.hpp"
#include "zdr/util/id.hpp"

namespace zdr::query {

using serialization::error_code;
using carrier_reply_span = std::span<const chord::chord_carrier_reply>;

// ---------------------------------------------------------------------------
// Shards of a table: a sorted union of every node's values.

struct sorted_value_accumulator {
    client::node_trace* trace = nullptr; // may be null
    std::mutex lock;
    std::vector<std::int64_t> values; // ascending, each once

    explicit sorted_value_accumulator(client::node_trace* t = nullptr) : trace{t} { values.reserve(1000); }
};

[[nodiscard]] error_code read_signed_value_list(serialization::input_span& in, std::vector<std::int64_t>& out);
// The same list, then sorted ascending with each value once: a node's shard
// starts.
[[nodiscard]] error_code read_shard_starts(serialization::input_span& in, std::vector<std::int64_t>& out);
[[nodiscard]] error_code merge_sorted_value_replies(sorted_value_accumulator& acc, carrier_reply_span replies);

// ---------------------------------------------------------------------------
// Range replies of the typed column reads.

template <typename V>
struct numeric_range_record {
    std::uint64_t leading_word = 0;
    std::int64_t base_time_ms = 0;
    std::vector<std::int64_t> row_offsets_ns;
    std::vector<V> values;
};

using double_range_record = numeric_range_record<double>;
using int64_range_record = numeric_range_record<std::int64_t>;
using wide_range_record = numeric_range_record<std::array<std::uint64_t, 2>>;
using string_range_record = serialization::string_column_piece;

using range_reply = std::variant<std::vector<string_range_record>, std::vector<double_range_record>,
                                 std::vector<int64_range_record>, std::vector<wide_range_record>>;

// One range reply; the records of each list are stably sorted by base time.
// An undefined index byte logs "cannot deserialize variant: index {} is
// undefined" and gives serialization error 3.
[[nodiscard]] error_code read_range_reply(serialization::input_span& in, range_reply& out);

// The time of one row: base B ms and offset o ns give M = B + o / 10^6 ms,
// then seconds M / 1000 and nanoseconds (M mod 1000) x 10^6 + o mod 10^6.
// Times before 1970 are normalised so that the nanoseconds stay within
// 0..999,999,999 (the seconds step down instead).
[[nodiscard]] zdr::timespec row_time(std::int64_t base_ms, std::int64_t offset_ns) noexcept;

// The accumulator of one typed read: the records of the alternative A the
// read asked for (0 strings, 1 doubles, 2 int64 values or symbol codes).
template <std::size_t A>
struct range_state {
    using record = typename std::variant_alternative_t<A, range_reply>::value_type;
    client::node_trace* trace = nullptr;
    tbb::queuing_mutex lock;
    std::vector<record> records;
};

using string_range_state = range_state<0>;
using double_range_state = range_state<1>;
using int64_range_state = range_state<2>;

// Appends every reply's records; a reply of another alternative logs
// "unexpected reply alternative" and fails with chord error 4.
template <std::size_t A>
[[nodiscard]] error_code consume_range_replies(range_state<A>& state, carrier_reply_span replies);

// ---------------------------------------------------------------------------
// Entry counts of the column drop and the update.

struct id_hasher {
    std::size_t operator()(const zdr::id& v) const noexcept { return std::hash<zdr::id>{}(v); }
};

struct touched_entries {
    tbb::queuing_mutex lock;
    boost::unordered_flat_map<zdr::id, std::string, id_hasher> entries;
};

struct entry_count_state {
    client::node_trace* trace = nullptr;
    touched_entries* touched = nullptr;
    std::atomic<std::uint64_t> total{0};
};

using entry_count_map = boost::unordered_flat_map<std::string, std::uint64_t>;

[[nodiscard]] error_code read_entry_count_map(serialization::input_span& in, entry_count_map& out);
[[nodiscard]] error_code consume_entry_counts(entry_count_state& state, carrier_reply_span replies);

// ---------------------------------------------------------------------------
// Partial aggregation results.

// The merge routine's number (0 to 24) of an aggregation code; none for the
// codes without one (23 to 28, 35 to 37 and unknown codes).
[[nodiscard]] std::optional<std::uint8_t> aggregation_kernel_code(std::uint8_t aggregation_code) noexcept;

// The accumulator of an aggregated read. `Traits` supplies the partial
// result's reader and merge routine:
//   static error_code read(serialization::input_span&, Partial&);
//   static Partial merge(Partial&& accumulated, Partial&& node, std::uint8_t
//   kernel_code);
template <typename Partial>
struct aggregate_state {
    client::node_trace* trace = nullptr;
    tbb::queuing_mutex lock;
    std::span<const std::uint8_t> aggregation_codes;
    std::vector<Partial> results; // one per aggregation code
};

template <typename Partial, typename Traits>
[[nodiscard]] error_code read_partial_results(serialization::input_span& in, std::vector<Partial>& out)
{
    std::uint64_t count = 0;
    if (auto ec = client::read_bounded_count(in, count)) return ec;
    out.resize(static_cast<std::size_t>(count));
    for (Partial& p : out)
        if (auto ec = Traits::read(in, p)) return ec;
    return {};
}

namespace aggregate_reply_logs {
void log_deserialize_reply_failure(const error_code& ec) noexcept;
void log_wrong_result_size(std::size_t read, std::size_t expected) noexcept;
void log_no_kernel_code(std::uint8_t code) noexcept;
} // namespace aggregate_reply_logs

// The steps of the aggregate consumer: a node's results are read ("could not
// deserialize reply: {}" when they do not decode), their count and every
// aggregation's merge routine checked (chord error 4 after "wrong result
// size: {} instead of {}" or "no merge routine for aggregation code {}"),
// then merged position by position under the state's lock.
template <typename Partial, typename Traits>
struct aggregate_reply_steps {
    using state_type = aggregate_state<Partial>;
    struct decoded {
        std::vector<Partial> results;
        std::vector<std::uint8_t> kernels; // the merge routine of each result
    };

    static error_code read(state_type&, serialization::input_span& in, decoded& node)
    {
        return read_partial_results<Partial, Traits>(in, node.results);
    }
    static void log_read_failure(const error_code& ec) noexcept
    {
        aggregate_reply_logs::log_deserialize_reply_failure(ec);
    }
    static error_code check(const state_type& state, decoded& node)
    {
        if (node.results.size() != state.results.size()) {
            aggregate_reply_logs::log_wrong_result_size(node.results.size(), state.results.size());
            return make_error_code(chord::error::unexpected_reply);
        }
        node.kernels.resize(node.results.size());
        for (std::size_t i = 0; i < node.results.size(); ++i) {
            const std::uint8_t code = i < state.aggregation_codes.size() ? state.aggregation_codes[i] : 0xFF;
            const auto kernel = aggregation_kernel_code(code);
            if (!kernel) {
                aggregate_reply_logs::log_no_kernel_code(code);
                return make_error_code(chord::error::unexpected_reply);
            }
            node.kernels[i] = *kernel;
        }
        return {};
    }
    static void merge(state_type& state, decoded& node)
    {
        for (std::size_t i = 0; i < node.results.size(); ++i)
            state.results[i] = Traits::merge(std::move(state.results[i]), std::move(node.results[i]), node.kernels[i]);
    }
};

template <typename Partial, typename Traits>
[[nodiscard]] error_code consume_aggregate_replies(aggregate_state<Partial>& state, carrier_reply_span replies)
{
    return client::consume_node_replies<aggregate_reply_steps<Partial, Traits>>(state, replies);
}

} // namespace zdr::query
