#include "zdr/query/distributed/read_consumers.hpp"

#include <algorithm>

#include "zdr/aggregation/state/kernel_code.hpp"
#include "zdr/log/log.hpp"
#include "zdr/serialization/containers.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::query {

namespace read_consumers_detail {

// count, then `count` raw values of sizeof(V) bytes.
template <typename V>
[[nodiscard]] error_code read_raw_values(serialization::input_span& in, std::vector<V>& out)
{
    std::uint64_t n = 0;
    if (auto ec = serialization::read_varint64(in, n)) return ec;
    if (serialization::elements_exceed_input(n, sizeof(V), in.size)) return serialization::error::unexpected_eof;
    const auto count = static_cast<std::size_t>(n);
    out.resize(count);
    if (count != 0) std::memcpy(static_cast<void*>(out.data()), in.data, count * sizeof(V));
    in.consume(count * sizeof(V));
    return {};
}

template <typename V>
[[nodiscard]] error_code read_numeric_record(serialization::input_span& in, numeric_range_record<V>& r)
{
    if (auto ec = serialization::read_varint64(in, r.leading_word)) return ec;
    if (auto ec = serialization::read_signed_varint(in, r.base_time_ms)) return ec;
    if (auto ec = read_raw_values(in, r.row_offsets_ns)) return ec;
    if (auto ec = read_raw_values(in, r.values)) return ec;
    // One value per row: a record whose counts differ cannot be laid out
    // as rows.
    if (r.values.size() != r.row_offsets_ns.size()) return serialization::error::inconsistent_result;
    return {};
}

template <typename R, typename Reader>
[[nodiscard]] error_code read_records(serialization::input_span& in, std::vector<R>& out, Reader&& read_one)
{
    std::uint64_t count = 0;
    if (auto ec = client::read_bounded_count(in, count)) return ec;
    out.clear();
    out.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        out.emplace_back();
        if (auto ec = read_one(in, out.back())) return ec;
    }
    std::stable_sort(out.begin(), out.end(), [](const R& a, const R& b) { return a.base_time_ms < b.base_time_ms; });
    return {};
}

struct shard_steps {
    using state_type = sorted_value_accumulator;
    using decoded = std::vector<std::int64_t>;

    static error_code read(state_type&, serialization::input_span& in, decoded& node_values)
    {
        return read_shard_starts(in, node_values);
    }
    static void merge(state_type& acc, const decoded& node_values)
    {
        if (node_values.empty()) return;
        auto& values = acc.values;
        const std::size_t old_size = values.size();
        // Append the node's values the accumulator lacks, then merge the two
        // ascending runs in place: a sorted union, whatever the node order.
        std::size_t i = 0;
        for (const std::int64_t v : node_values) {
            while (i < old_size && values[i] < v) ++i;
            if (i < old_size && values[i] == v) continue;
            values.push_back(v);
        }
        if (values.size() != old_size && old_size != 0 && values[old_size] < values[old_size - 1])
            std::inplace_merge(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(old_size), values.end());
    }
};

template <std::size_t A>
struct range_steps {
    using state_type = range_state<A>;
    using decoded = range_reply;

    static error_code read(state_type&, serialization::input_span& in, decoded& reply)
    {
        return read_range_reply(in, reply);
    }
    static error_code check(const state_type&, const decoded& reply)
    {
        if (reply.index() == A) return {};
        log::detail::log_message(log::level::error, "unexpected reply alternative");
        return make_error_code(chord::error::unexpected_reply);
    }
    static void merge(state_type& state, decoded& reply)
    {
        auto& records = std::get<A>(reply);
        state.records.reserve(state.records.size() + records.size());
        for (auto& r : records) state.records.push_back(std::move(r));
    }
};

// No lock of its own: the touched entries take theirs, the total is atomic.
struct entry_count_steps {
    using state_type = entry_count_state;
    using decoded = entry_count_map;

    static error_code read(state_type&, serialization::input_span& in, decoded& counts)
    {
        return read_entry_count_map(in, counts);
    }
    static void merge(state_type& state, const decoded& counts)
    {
        for (const auto& [name, n] : counts) {
            if (n == 0) continue;
            const zdr::id id = zdr::id_of_name(name);
            if (state.touched) {
                tbb::queuing_mutex::scoped_lock guard{state.touched->lock};
                state.touched->entries.try_emplace(id, name);
            }
            state.total.fetch_add(n, std::memory_order_relaxed);
        }
    }
};

} // namespace read_consumers_detail

// ---------------------------------------------------------------------------

error_code read_signed_value_list(serialization::input_span& in, std::vector<std::int64_t>& out)
{
    std::uint64_t count = 0;
    if (auto ec = client::read_bounded_count(in, count)) return ec;
    out.clear();
    out.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        std::int64_t v = 0;
        if (auto ec = serialization::read_signed_varint(in, v)) return ec;
        out.push_back(v);
    }
    return {};
}

error_code read_shard_starts(serialization::input_span& in, std::vector<std::int64_t>& out)
{
    if (auto ec = read_signed_value_list(in, out)) return ec;
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return {};
}

error_code merge_sorted_value_replies(sorted_value_accumulator& acc, carrier_reply_span replies)
{
    return client::consume_node_replies<read_consumers_detail::shard_steps>(acc, replies);
}

// ---------------------------------------------------------------------------

error_code read_range_reply(serialization::input_span& in, range_reply& out)
{
    std::uint8_t index = 0;
    if (auto ec = serialization::read_byte(in, index)) return ec;
    switch (index) {
    case 0: {
        auto& v = out.emplace<0>();
        return read_consumers_detail::read_records(in, v, [](serialization::input_span& s, string_range_record& r) {
            return serialization::read_string_column_piece(s, r);
        });
    }
    case 1:
        return read_consumers_detail::read_records(in, out.emplace<1>(),
                                                   read_consumers_detail::read_numeric_record<double>);
    case 2:
        return read_consumers_detail::read_records(in, out.emplace<2>(),
                                                   read_consumers_detail::read_numeric_record<std::int64_t>);
    case 3:
        return read_consumers_detail::read_records(
            in, out.emplace<3>(), read_consumers_detail::read_numeric_record<std::array<std::uint64_t, 2>>);
    default: return serialization::detail::undefined_variant_index(index);
    }
}

zdr::timespec row_time(std::int64_t base_ms, std::int64_t offset_ns) noexcept
{
    using i128 = __int128;
    constexpr i128 billion = 1'000'000'000;
    const i128 total = static_cast<i128>(base_ms) * 1'000'000 + offset_ns;
    i128 seconds = total / billion;
    i128 nanos = total % billion;
    if (nanos < 0) {
        nanos += billion;
        --seconds;
    }
    return {static_cast<std::int64_t>(seconds), static_cast<std::int64_t>(nanos)};
}

template <std::size_t A>
error_code consume_range_replies(range_state<A>& state, carrier_reply_span replies)
{
    return client::consume_node_replies<read_consumers_detail::range_steps<A>>(state, replies);
}

template error_code consume_range_replies<0>(range_state<0>&, carrier_reply_span);
template error_code consume_range_replies<1>(range_state<1>&, carrier_reply_span);
template error_code consume_range_replies<2>(range_state<2>&, carrier_reply_span);

// ---------------------------------------------------------------------------

error_code read_entry_count_map(serialization::input_span& in, entry_count_map& out)
{
    std::uint64_t count = 0;
    if (auto ec = client::read_bounded_count(in, count)) return ec;
    out.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string name;
        std::uint64_t n = 0;
        if (auto ec = serialization::read_string(in, name)) return ec;
        if (auto ec = serialization::read_varint64(in, n)) return ec;
        out.emplace(std::move(name), n);
    }
    return {};
}

error_code consume_entry_counts(entry_count_state& state, carrier_reply_span replies)
{
    return client::consume_node_replies<read_consumers_detail::entry_count_steps>(state, replies);
}

// ---------------------------------------------------------------------------

std::optional<std::uint8_t> aggregation_kernel_code(std::uint8_t code) noexcept { return query::kernel_code_of(code); }

namespace aggregate_reply_logs {

void log_deserialize_reply_failure(const error_code& ec) noexcept
{
    log::detail::log_message(log::level::error, "could not deserialize reply: {}", ec.message());
}

void log_wrong_result_size(std::size_t read, std::size_t expected) noexcept
{
    log::detail::log_message(log::level::error, "wrong result size: {} instead of {}", read, expected);
}

void log_no_kernel_code(std::uint8_t code) noexcept
{
    log::detail::log_message(log::level::error, "no merge routine for aggregation code {}",
                             static_cast<unsigned>(code));
}

} // namespace aggregate_reply_logs

} // namespace zdr::query
