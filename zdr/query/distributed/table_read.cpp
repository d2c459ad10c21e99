#include "zdr/query/distributed/table_read.hpp"

#include <algorithm>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <unordered_map>

#include <boost/container/flat_set.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/metadata/symbol_prefetch.hpp"
#include "zdr/client/metadata/symbol_tables.hpp"
#include "zdr/client/metadata/table_info.hpp"
#include "zdr/client/push/fan_out.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/client/tables/every_node_requests.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/distributed/chunk_cells.hpp"
#include "zdr/query/distributed/condition_requests.hpp"
#include "zdr/query/distributed/kept_chunks.hpp"
#include "zdr/query/distributed/read_consumers.hpp"
#include "zdr/query/distributed/read_symbol_texts.hpp"
#include "zdr/query/distributed/recent_codes.hpp"
#include "zdr/query/distributed/select_batches.hpp"
#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/query/distributed/table_columns_block.hpp"
#include "zdr/query/distributed/table_read_parts.hpp"
#include "zdr/query/distributed/table_readers.hpp"
#include "zdr/query/distributed/typed_reads.hpp"
#include "zdr/query/expression/clone.hpp"
#include "zdr/util/error_categories.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace table_read_detail {

namespace ser = serialization;
using time::time_range;

// ---------------------------------------------------------------------------
// Replies.

// The values of one column of a chunk, by kind.
using merge_values = query::bulk_column_values;

// The row count, row offsets and value kinds of chunks read into copies and
// of chunks read as views, for check_chunk.
[[nodiscard]] std::size_t row_count(const kept_chunk& c) noexcept { return c.offsets_ns.size(); }
[[nodiscard]] std::size_t row_count(const query::bulk_chunk_view& c) noexcept { return c.rows; }
[[nodiscard]] std::int64_t row_offset(const kept_chunk& c, std::size_t r) noexcept { return c.offsets_ns[r]; }
[[nodiscard]] std::int64_t row_offset(const query::bulk_chunk_view& c, std::size_t r) noexcept { return c.offset(r); }
[[nodiscard]] std::optional<std::size_t> kind_of_column(const kept_chunk& c, std::uint64_t index) noexcept
{
    const kept_column_values* values = c.find(index);
    return values ? std::optional<std::size_t>{values->index()} : std::nullopt;
}
[[nodiscard]] std::optional<std::size_t> kind_of_column(const query::bulk_chunk_view& c, std::uint64_t index) noexcept
{
    const auto* column = c.find(index);
    return column ? std::optional<std::size_t>{column->kind} : std::nullopt;
}

// A chunk's rows must be in time order, and every asked column must come
// with it, one value per row (the chunk reader checks the count), in the
// kind the column has. The order of rows written as cells is checked by the
// threads that write them (chunk_cells.hpp), not here on the one thread
// that received the reply.
template <typename Chunk>
[[nodiscard]] ser::error_code check_chunk(const read_state& s, const Chunk& c)
{
    const std::size_t rows = row_count(c);
    if (rows == 0) return {};
    if (network::call_deadline_passed()) return network::call_timeout_error();
    for (std::size_t r = s.cells ? rows : 1; r < rows; ++r) {
        if (row_offset(c, r) < row_offset(c, r - 1)) {
            log::detail::log_message(log::level::error, "got unsorted time offsets in the bucket for table {}",
                                     s.read->name);
            return ser::error::unsupported_type;
        }
    }
    for (std::size_t k = 0; k < s.indexes.size(); ++k) {
        if (kind_of_column(c, s.indexes[k]) != s.kinds[k]) return ser::error::inconsistent_result;
    }
    return {};
}

// The table reads of one statement: a carrier's tag is the position of its
// read here, and a node's replies go to the reads they answer.
struct read_dispatch {
    client::node_trace* trace = nullptr;
    std::vector<read_state*> reads;
    // The codes a few-row round's replies met, asked ahead of the lookups
    // after the read (ask_met_codes_ahead).
    client::handle* h = nullptr;
    std::optional<client::symbol_codes_ahead> met_codes;
};

// One node's replies to the reads of a batch, each folded into its read.
struct read_steps {
    using state_type = read_dispatch;
    using target_type = read_state*;
    struct decoded {
        std::uint64_t points = 0;
        std::vector<kept_chunk> chunks;
        // With result cells: the chunks as views, then written as cells.
        std::vector<query::bulk_chunk_view> views;
        std::vector<cell_chunk> written;
    };

    // The tags are checked before any reply is consumed; a single read
    // takes every reply, whatever its tag.
    static client::routing::error_code check_replies(const state_type& s, client::reply_span replies)
    {
        const std::size_t n = s.reads.size();
        if (n == 1) return {};
        for (const chord::chord_carrier_reply& reply : replies) {
            if (reply.index >= n) {
                log::detail::log_message(log::level::error, "policy index out of range: {}/{}", reply.index, n);
                return make_error_code(kernel::error::unexpected_value);
            }
        }
        return {};
    }
    // The calling thread's round (a few-row read) reads every node's answer
    // before folding any, and asks ahead for the codes they meet.
    static constexpr bool looks_at_replies_first = true;
    static void look_at_replies(state_type& s, std::span<const chord::carrier_replies* const> replies)
    {
        if (s.h != nullptr) ask_met_codes_ahead(*s.h, s.reads, replies, s.met_codes);
    }
    static std::expected<read_state*, client::routing::error_code> target(state_type& s,
                                                                          const chord::chord_carrier_reply& reply)
    {
        return s.reads.size() == 1 ? s.reads.front() : s.reads[reply.index];
    }
    static ser::error_code read(read_state* s, ser::input_span& in, decoded& d)
    {
        if (auto ec = ser::read_varint64(in, d.points)) return ec;
        return s->cells || s->sink ? query::read_bulk_chunk_views(in, d.views) : read_kept_chunks(in, d.chunks);
    }
    // Every chunk checked; with result cells, the reply's chunks written as
    // cells here, on the thread that received it.
    static ser::error_code check(read_state* s, decoded& d)
    {
        if (!s->cells && !s->sink) {
            for (const kept_chunk& c : d.chunks)
                if (auto refused = check_chunk(*s, c)) return refused;
            return {};
        }
        for (const query::bulk_chunk_view& c : d.views)
            if (auto refused = check_chunk(*s, c)) return refused;
        if (s->sink != nullptr && s->sink->takes_concurrently()) {
            // The chunks of a large reply are taken by the loop's spare
            // threads beside this one, a chunk a job.
            constexpr std::size_t spread_rows = 16384;
            std::size_t rows = 0;
            for (const query::bulk_chunk_view& c : d.views) rows += c.rows;
            std::vector<zdr_error_t> failures(d.views.size(), zdr_e_ok);
            const auto job = [&](std::size_t k) {
                if (d.views[k].rows == 0) return;
                try {
                    failures[k] = s->sink->take(d.views[k]);
                } catch (const std::bad_alloc&) {
                    failures[k] = zdr_e_no_memory_local;
                }
            };
            if (d.views.size() > 1 && rows >= 2 * spread_rows && s->sink_workers.helpers != 0) {
                client::fan_out work{s->sink_workers, d.views.size(), job};
                work.finish_all();
            } else {
                for (std::size_t k = 0; k < d.views.size(); ++k) job(k);
            }
            for (const zdr_error_t e : failures) {
                if (e == zdr_e_ok) continue;
                const std::lock_guard guard{s->lock};
                if (s->sink_failure == zdr_e_ok) s->sink_failure = e;
                break;
            }
            return {};
        }
        if (!s->cells) return {}; // a sink's chunks go to it in merge
        if (const zdr_error_t e = s->cells->write_reply(d.views, d.written); e != zdr_e_ok)
            return e == zdr_e_timeout ? network::call_timeout_error() : ser::error::inconsistent_result;
        return {};
    }
    static std::mutex& lock(read_state* s) { return s->lock; }
    static void merge(read_state* s, decoded& d)
    {
        s->points += d.points;
        if (s->sink != nullptr) {
            // The views point into the reply, which lives through this step.
            for (const query::bulk_chunk_view& c : d.views) {
                if (c.rows == 0 || s->sink_failure != zdr_e_ok) continue;
                for (auto& [position, codes] : s->sink_codes) {
                    const auto* values = c.find(s->read->slots[position].index);
                    std::int64_t last = int64_null;
                    for (std::size_t r = 0; r < c.rows; ++r) {
                        const auto code = static_cast<std::int64_t>(ser::load_le64(values->values + 8 * r));
                        if (code != last && !is_null_value(code)) codes.insert(last = code);
                    }
                }
                if (!s->sink->takes_concurrently()) s->sink_failure = s->sink->take(c);
            }
            return;
        }
        for (cell_chunk& c : d.written) s->cell_chunks.push_back(std::move(c));
        for (kept_chunk& c : d.chunks)
            if (!c.offsets_ns.empty()) s->chunks.push_back(std::move(c));
    }
};

using read_policy = client::reply_policy<read_steps>;

// The kind the chunk reader gives a table column type (merge_values'
// alternative): 1 doubles, 0 strings and blobs, 3 timestamps, 2 the rest
// (int64, symbol codes).
[[nodiscard]] std::size_t kind_of_type(std::int8_t type) noexcept
{
    switch (static_cast<kernel::column_type>(type)) {
    case kernel::column_type::double_: return 1;
    case kernel::column_type::blob:
    case kernel::column_type::string: return 0;
    case kernel::column_type::timestamp: return 3;
    default: return 2;
    }
}

// ---------------------------------------------------------------------------
// Select batches.

// One table read as it goes out: its preparation, its ranges after the
// pushdown, the condition the nodes get, and what its replies fill.
struct outgoing_read {
    table_read* read = nullptr;
    prepared_read p;
    std::vector<time_range> ranges;
    conditional_expression condition{true};
    read_state state;
    bool times_only = false; // the row times alone, by a ranged read (read_row_times)
};

// ---------------------------------------------------------------------------
// Row times alone.

// One node's answer to a ranged read without columns: its chunks.
struct row_time_steps {
    struct state_type {
        client::node_trace* trace = nullptr;
        std::mutex lock;
        std::vector<query::bulk_chunk> chunks;
    };
    using decoded = std::vector<query::bulk_chunk>;

    static ser::error_code read(state_type&, ser::input_span& in, decoded& chunks)
    {
        return query::read_bulk_chunks(in, chunks);
    }
    static void merge(state_type& s, decoded& chunks)
    {
        s.chunks.insert(s.chunks.end(), std::make_move_iterator(chunks.begin()), std::make_move_iterator(chunks.end()));
    }
};

[[nodiscard]] bool is_true_literal(const conditional_expression& c) noexcept
{
    const auto* b = std::get_if<bool>(&c.storage());
    return b != nullptr && *b;
}

// The row times of the table over the ranges: one ranged read (request 154)
// without columns to every node of the ring, each answering the chunks of
// its own shards; the times of every chunk, in time order.
[[nodiscard]] zdr_error_t read_row_times(client::handle& h, const client::ring_snapshot& snapshot,
                                         const outgoing_read& o, column_vector<zdr::timespec>& out)
{
    const std::string& name = o.p.name;
    client::ranged_read_fields fields;
    fields.byte_after_code = 1;
    fields.table_name = std::string_view{name.c_str(), name.size() + 1};
    fields.value = o.p.columns.shard_size;
    fields.ranges = o.ranges;
    fields.final_value = 0;
    auto record = std::make_shared<client::grouping_record>();
    record->ring = snapshot.ring;
    if (const zdr_error_t e = client::add_to_every_node(*record, client::encode_ranged_read_request(fields));
        e != zdr_e_ok)
        return e;
    if (const zdr_error_t e = to_api_error(client::group_pending_requests(*record), zdr_e_origin_system_local);
        e != zdr_e_ok)
        return e;
    row_time_steps::state_type state;
    state.trace = &h.trace();
    const zdr_error_t code =
        client::batch_result(h, client::run_node_request_batch<client::reply_policy<row_time_steps>>(h, record, state));
    if (is_failure(code)) return code;
    std::size_t total = 0;
    for (const query::bulk_chunk& c : state.chunks) total += c.offsets_ns.size();
    out.resize(total);
    std::size_t at = 0;
    for (const query::bulk_chunk& c : state.chunks) {
        chunk_row_times(c.base_ms, c.offsets_ns, out.data() + at);
        at += c.offsets_ns.size();
    }
    // The nodes' chunks come in any order: the times are handed on sorted,
    // as every read's are.
    if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
    return zdr_e_ok;
}

// The batch's carrier requests, one per read it holds and node, each
// tagged with its read's position.
[[nodiscard]] zdr_error_t build_batch(client::routing::grouping_record& record, const std::deque<outgoing_read>& reads,
                                      const select_batch& batch)
{
    for (const planned_read& planned : batch) {
        const outgoing_read& o = reads[planned.table];
        const client::wire_name name{o.p.name};
        const table_columns_block block{name.wire(), o.p.columns};
        query::table_read_request_record r;
        r.table = block.block();
        r.ranges = planned.ranges;
        r.first_byte = o.read->descending ? 1 : 0;
        r.first_value = o.read->row_limit;
        r.conditions = {conditional_expression{true}, o.condition};
        r.second_byte = static_cast<std::uint8_t>(zdr::aggregation_type::none);
        r.column.type = 255;
        r.values = o.p.indexes;
        if (const zdr_error_t e =
                client::add_tagged_to_every_node(record, query::build_table_read_request(r), planned.table);
            e != zdr_e_ok)
            return e;
    }
    return to_api_error(client::group_pending_requests(record), zdr_e_origin_system_local);
}

// At most this many rows a node for every read of a batch (a LIMIT read of a
// few rows): the replies are small enough that the calling thread writes
// and reads them itself faster than loop threads hand them over.
constexpr std::uint64_t small_read_rows = 1024;

[[nodiscard]] bool reads_few_rows(const table_read& read) noexcept
{
    return read.few_rows || (read.row_limit != 0 && read.row_limit <= small_read_rows);
}

[[nodiscard]] bool reads_few_rows(const std::deque<outgoing_read>& reads) noexcept
{
    return std::all_of(reads.begin(), reads.end(),
                       [](const outgoing_read& o) { return o.times_only || reads_few_rows(*o.read); });
}

// Every batch in flight at once: a single batch by the ordinary node run
// (synchronous on a ring of one node), or by the calling thread's round
// when its reads ask for few rows; several sent in creation order to the
// nodes in ring order, then waited for in the same order. A failed send
// stops the sending and waits out what is in flight.
[[nodiscard]] client::routing::error_code run_batches(client::handle& h,
                                                      std::vector<std::shared_ptr<client::grouping_record>>& batches,
                                                      read_dispatch& dispatch, bool few_rows)
{
    if (batches.empty()) return {};
    if (batches.size() == 1 && few_rows)
        return client::run_node_request_batch_itself<read_policy>(h, *batches.front(), dispatch);
    if (batches.size() == 1) return client::run_node_request_batch<read_policy>(h, batches.front(), dispatch);
    const std::vector<chord::node_info> nodes = client::routing::make_node_list(*batches.front());
    std::vector<client::pending_completions> pending(batches.size());
    for (std::size_t k = 0; k < batches.size(); ++k) {
        client::routing::attach_request_context(h, *batches[k]);
        const client::routing::error_code sent =
            client::send_grouped_requests<read_policy>(h, batches[k], nodes, dispatch, pending[k]);
        if (sent.failed()) {
            for (std::size_t j = 0; j <= k; ++j)
                client::wait_all_replies(pending[j], client::routing::request_timeout(h), h.clock());
            return sent;
        }
    }
    client::routing::error_code first;
    for (client::pending_completions& completions : pending) {
        const client::routing::error_code ec =
            client::collect_reply_results2(completions, client::routing::request_timeout(h), h.clock());
        if (ec.failed() && !first.failed()) first = ec;
    }
    return first;
}

// What each output column of a read's result cells shows.
[[nodiscard]] zdr_error_t cell_columns(const prepared_read& p, const table_read_cells& target,
                                       std::vector<chunk_cell_column>& out)
{
    using source = chunk_cell_column::source;
    for (const std::size_t position : target.sources) {
        if (position == table_read_cells::table_text_source) {
            chunk_cell_column& column = out.emplace_back();
            column.from = source::text;
            column.text = target.table_text;
            continue;
        }
        if (position >= p.slots.size()) return zdr_e_internal_local;
        const output_slot& slot = p.slots[position];
        chunk_cell_column& column = out.emplace_back();
        column.index = slot.index;
        if (slot.row_id) return zdr_e_internal_local; // such reads go through result columns
        if (slot.timestamp) {
            column.from = source::row_time;
            continue;
        }
        switch (static_cast<kernel::column_type>(slot.type)) {
        case kernel::column_type::double_: column.from = source::doubles; break;
        case kernel::column_type::int64: column.from = source::int64s; break;
        case kernel::column_type::timestamp: column.from = source::times; break;
        case kernel::column_type::blob:
        case kernel::column_type::string:
            column.from = source::bytes;
            column.cell_type = slot.type == static_cast<std::int8_t>(kernel::column_type::blob) ? zdr_query_cell_blob
                                                                                                : zdr_query_cell_string;
            break;
        case kernel::column_type::symbol:
            column.from = source::symbols;
            column.symbol_table = slot.symbol_table;
            break;
        default: return zdr_e_incompatible_type;
        }
    }
    return zdr_e_ok;
}

// The symbol tables of the columns few-row reads ask for, by the
// statement's own listing (known before the reads are prepared, so the
// fetch goes out first); with `prepared`, those of the reads without one.
[[nodiscard]] boost::container::flat_set<std::string>
symbol_tables_of_few_rows(std::span<table_read* const> reads, const std::deque<outgoing_read>* prepared)
{
    boost::container::flat_set<std::string> tables;
    for (std::size_t k = 0; k < reads.size(); ++k) {
        const table_read& read = *reads[k];
        if (!reads_few_rows(read)) continue;
        if (prepared == nullptr && read.described != nullptr) {
            for (const std::string& name : read.columns)
                if (const auto found = read.described->columns.find(name);
                    found != read.described->columns.end() && found->second.symbol_table)
                    tables.insert(*found->second.symbol_table);
        } else if (prepared != nullptr && read.described == nullptr) {
            for (const output_slot& slot : (*prepared)[k].p.slots)
                if (!slot.symbol_table.empty()) tables.insert(slot.symbol_table);
        }
    }
    return tables;
}

// Prepares one read to go out: its columns and condition, its ranges after
// the pushdown, what its replies fill (result cells, a sink, or chunks for
// result columns), and its entry of the batch plan.
[[nodiscard]] zdr_error_t prepare_outgoing_read(client::handle& h, table_read& read, outgoing_read& o, planned_table& t)
{
    o.read = &read;
    // A symbol the symbol table lacks is 0xb0000025, which carries no
    // severity bits: every code but 0 ends the read.
    if (const zdr_error_t e = prepare(h, read, o.p); e != zdr_e_ok) return e;
    o.ranges = read.ranges;
    o.condition = push_down_time_ranges(o.ranges, o.p.where);
    std::erase_if(o.ranges, [](const time_range& r) { return !(r.first < r.second); });

    read_state& state = o.state;
    state.read = &o.p;
    state.indexes = o.p.indexes;
    for (const std::uint64_t index : o.p.indexes) {
        const auto found = std::find_if(o.p.slots.begin(), o.p.slots.end(),
                                        [&](const output_slot& s) { return !s.timestamp && s.index == index; });
        state.kinds.push_back(kind_of_type(found->type));
    }
    if (read.cells != nullptr) {
        std::vector<chunk_cell_column> columns;
        if (const zdr_error_t e = cell_columns(o.p, *read.cells, columns); e != zdr_e_ok) return e;
        if (!reads_few_rows(read)) cache_small_symbol_tables(h, columns);
        state.cells = std::make_unique<chunk_cell_writer>(h, std::move(columns), read.cells->rows.payloads, o.p.name);
    } else if (read.sink != nullptr) {
        std::vector<table_read_sink::column> columns;
        for (std::size_t k = 0; k < o.p.slots.size(); ++k) {
            const output_slot& slot = o.p.slots[k];
            columns.push_back({slot.timestamp, slot.index, slot.type});
            if (!slot.timestamp && slot.type == static_cast<std::int8_t>(kernel::column_type::symbol))
                state.sink_codes.emplace_back(k, boost::unordered_flat_set<std::int64_t>{});
        }
        if (const zdr_error_t e = read.sink->start(columns); e != zdr_e_ok) return e;
        state.sink = read.sink;
        if (read.sink->takes_concurrently()) state.sink_workers = client::worker_threads::of(h);
    }

    o.times_only = read.row_times_when_unfiltered && read.cells == nullptr && read.sink == nullptr &&
                   o.p.indexes.empty() && is_true_literal(o.p.where);
    t.shard_size = static_cast<std::int64_t>(o.p.columns.shard_size);
    if (!o.times_only) t.ranges = o.ranges; // a read of row times alone goes out on its own (below)
    t.by_range_length = read.by_range_length;
    if (read.holdings != nullptr) {
        t.shard_starts = &read.holdings->shard_starts;
        t.bounds = {read.holdings->first, read.holdings->end};
    }
    return zdr_e_ok;
}

// The reads sent and their replies consumed: first the reads of row times
// alone, one by one (into `times`, by position), then the select batches of
// the others, all in flight at once.
[[nodiscard]] zdr_error_t run_outgoing_reads(client::handle& h, const chord::ring_vector* statement_ring,
                                             const std::vector<planned_table>& plan,
                                             const std::deque<outgoing_read>& outgoing, read_dispatch& dispatch,
                                             std::vector<column_vector<zdr::timespec>>& times)
{
    const std::vector<select_batch> planned = plan_select_batches(plan);
    const bool times_asked = std::any_of(outgoing.begin(), outgoing.end(),
                                         [](const outgoing_read& o) { return o.times_only && !o.ranges.empty(); });
    client::ring_snapshot snapshot;
    if (!planned.empty() || times_asked) {
        snapshot = read_ring(h, statement_ring);
        if (snapshot.status != zdr_e_ok) return snapshot.status;
    }
    for (std::size_t k = 0; k < outgoing.size(); ++k) {
        const outgoing_read& o = outgoing[k];
        if (!o.times_only || o.ranges.empty()) continue;
        if (const zdr_error_t e = read_row_times(h, snapshot, o, times[k]); is_failure(e)) return e;
    }
    if (planned.empty()) return zdr_e_ok;
    std::vector<std::shared_ptr<client::grouping_record>> batches;
    batches.reserve(planned.size());
    for (const select_batch& batch : planned) {
        auto record = std::make_shared<client::grouping_record>();
        record->ring = snapshot.ring;
        if (const zdr_error_t e = build_batch(*record, outgoing, batch); e != zdr_e_ok) return e;
        batches.push_back(std::move(record));
    }
    const zdr_error_t ran = client::batch_result(h, run_batches(h, batches, dispatch, reads_few_rows(outgoing)));
    return is_failure(ran) ? ran : zdr_e_ok;
}

// What one read hands its caller once every reply is in: the row times
// alone, its result cells written, its sink finished, or its result
// columns built from its chunks.
[[nodiscard]] zdr_error_t finish_read(client::handle& h, outgoing_read& o, column_vector<zdr::timespec>& times)
{
    read_state& state = o.state;
    if (o.times_only) {
        // Only "$timestamp" was asked: every column is the row times.
        row_times read_times{std::move(times)};
        std::vector<std::shared_ptr<timestamped_column>> results;
        for (std::size_t slot = 0; slot < o.p.slots.size(); ++slot) {
            auto column = std::make_shared<timestamped_column>(result_type::timestamp);
            auto& store = std::get<timestamp_storage>(column->values);
            store.values.assign(read_times.cbegin(), read_times.cend());
            store.timestamps = read_times;
            results.push_back(std::move(column));
        }
        o.read->point_count = read_times.size();
        o.read->timestamps = std::move(read_times);
        o.read->results = std::move(results);
        return zdr_e_ok;
    }
    if (state.cells) {
        if (const zdr_error_t e = state.cells->finish(state.cell_chunks, o.read->cells->rows); is_failure(e)) return e;
        o.read->point_count = state.points;
        o.read->cells->written = true;
        return zdr_e_ok;
    }
    if (state.sink != nullptr) {
        if (state.sink_failure != zdr_e_ok) return state.sink_failure;
        std::vector<table_read_sink::symbol_texts> texts;
        if (const zdr_error_t e = sink_symbol_texts(h, state, texts); is_failure(e)) return e;
        if (const zdr_error_t e = state.sink->finish(texts); is_failure(e)) return e;
        o.read->point_count = state.points;
        return zdr_e_ok;
    }
    const row_layout layout = lay_out_rows(state, client::worker_threads::of(h));
    std::vector<std::shared_ptr<timestamped_column>> results;
    if (const zdr_error_t e =
            build_results(h, o.p.slots, layout, results, o.read->symbol_text_owners, o.read->symbol_codes);
        is_failure(e))
        return e;
    // The chunks are done with: their memory goes before the next read's
    // columns are built.
    std::vector<kept_chunk>{}.swap(state.chunks);
    o.read->timestamps = layout.times;
    o.read->results = std::move(results);
    o.read->point_count = state.points;
    return zdr_e_ok;
}

} // namespace table_read_detail

zdr_error_t read_table(client::handle& h, table_read& read, const chord::ring_vector* statement_ring)
{
    table_read* const one[] = {&read};
    return read_tables(h, one, statement_ring);
}

zdr_error_t read_tables(client::handle& h, std::span<table_read* const> reads, const chord::ring_vector* statement_ring)
{
    using namespace table_read_detail;
    if (!client::handle::is_valid(&h)) return zdr_e_invalid_handle;
    if (const zdr_error_t e = h.ensure_connected(); e != zdr_e_ok) return e;

    // Sent first, so that the loop writes it while this thread prepares and
    // sends the reads; given up unfinished when a read fails.
    std::optional<client::symbol_codes_ahead> listed_codes;
    fetch_small_symbol_tables(h, symbol_tables_of_few_rows(reads, nullptr), listed_codes);

    std::deque<outgoing_read> outgoing;
    std::vector<planned_table> plan;
    read_dispatch dispatch;
    dispatch.trace = &h.trace();
    dispatch.h = &h;
    plan.reserve(reads.size());
    dispatch.reads.reserve(reads.size());
    for (table_read* read : reads) {
        outgoing_read& o = outgoing.emplace_back();
        if (const zdr_error_t e = prepare_outgoing_read(h, *read, o, plan.emplace_back()); e != zdr_e_ok) return e;
        dispatch.reads.push_back(&o.state);
    }

    std::vector<column_vector<zdr::timespec>> times(outgoing.size());
    std::optional<client::symbol_codes_ahead> prepared_codes;
    fetch_small_symbol_tables(h, symbol_tables_of_few_rows(reads, &outgoing), prepared_codes);
    // Each step returns 0 to go on, anything else ends the reads with it.
    if (const zdr_error_t e = run_outgoing_reads(h, statement_ring, plan, outgoing, dispatch, times); e != zdr_e_ok)
        return e;
    if (listed_codes) listed_codes->finish();
    if (prepared_codes) prepared_codes->finish();
    if (dispatch.met_codes) dispatch.met_codes->finish();
    for (std::size_t k = 0; k < outgoing.size(); ++k)
        if (const zdr_error_t e = finish_read(h, outgoing[k], times[k]); e != zdr_e_ok) return e;
    return zdr_e_ok;
}

} // namespace zdr::query
