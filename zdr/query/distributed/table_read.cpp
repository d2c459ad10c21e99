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

#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/metadata/symbol_tables.hpp"
#include "zdr/client/push/fan_out.hpp"
#include "zdr/client/requests/table_info.hpp"
#include "zdr/client/requests/wire_name.hpp"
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
#include "zdr/query/distributed/table_readers.hpp"
#include "zdr/query/distributed/typed_reads.hpp"
#include "zdr/query/expression/clone.hpp"
#include "zdr/util/error_categories.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace {

namespace ser = serialization;
using time::time_range;

// ---------------------------------------------------------------------------
// Preparation.

// The column index that asks the nodes for each row's index in its shard
// ("$rowid"); the reply carries it as int64 values under the same index.
constexpr std::uint64_t row_index_column = static_cast<std::uint64_t>(-2);

struct output_slot {
    std::string name;
    bool timestamp = false; // "$timestamp": the row times
    bool row_id = false;    // "$rowid": texts made of each row's shard start and index
    std::int8_t type = -1;  // the table column type
    std::uint64_t index = 0;
    std::string symbol_table;
};

struct prepared_read {
    std::string name; // without its zero byte
    table_columns columns;
    std::vector<output_slot> slots;
    std::vector<std::uint64_t> indexes; // ascending, each once
    conditional_expression where{true};
};

// The statement's own listing when it has one: asking the node again would
// cost a round trip for the description the statement already holds.
[[nodiscard]] zdr_error_t fetch_columns(client::handle& h, const table_read& read, prepared_read& p)
{
    if (read.described != nullptr) {
        p.columns = *read.described;
        return zdr_e_ok;
    }
    return describe_table_columns(h, p.name, p.columns);
}

[[nodiscard]] const kernel::column_info* symbol_column(const prepared_read& p, const conditional_expression& c)
{
    const auto* id = std::get_if<identifier>(&c.storage());
    if (!id || !id->path.empty()) return nullptr;
    if (!id->table_name.empty() && id->table_name != p.name) return nullptr;
    const auto found = p.columns.columns.find(id->column_name);
    if (found == p.columns.columns.end() || !found->second.symbol_table) return nullptr;
    return &found->second;
}

// A literal compared with a symbol column, and the column's symbol table.
struct symbol_literal {
    conditional_expression* literal = nullptr;
    std::string symbol_table;
};

void collect_symbol_literals(const prepared_read& p, conditional_expression& c, std::vector<symbol_literal>& out)
{
    const std::uint8_t tag = c.tag();
    const bool compares = (tag >= 16 && tag <= 21) || tag == 37;
    std::visit(
        [&](auto& held) {
            if constexpr (requires { held->right; }) {
                if (!held) return;
                if (compares) {
                    if (const auto* column = symbol_column(p, held->left))
                        out.push_back({&held->right, *column->symbol_table});
                    else if (const auto* mirrored_column = symbol_column(p, held->right))
                        out.push_back({&held->left, *mirrored_column->symbol_table});
                }
                collect_symbol_literals(p, held->left, out);
                collect_symbol_literals(p, held->right, out);
            } else if constexpr (requires { held->operand; }) {
                if (held) collect_symbol_literals(p, held->operand, out);
            }
        },
        c.storage());
}

[[nodiscard]] bool is_literal(const conditional_expression& c) noexcept
{
    const std::uint8_t tag = c.tag();
    return (tag >= 1 && tag <= 7) || (tag >= 10 && tag <= 13);
}

[[nodiscard]] zdr_error_t resolve_symbol_literals(client::handle& h, prepared_read& p)
{
    std::vector<symbol_literal> literals;
    collect_symbol_literals(p, p.where, literals);
    if (literals.empty()) return zdr_e_ok;

    // The strings each symbol table is asked for.
    std::map<std::string, client::symbol_set, std::less<>> wanted;
    for (const symbol_literal& l : literals) {
        if (const auto* s = std::get_if<std::string>(&l.literal->storage())) {
            wanted[l.symbol_table].insert(*s);
        } else if (const auto* set = std::get_if<std::shared_ptr<ordered_set<std::string>>>(&l.literal->storage())) {
            if (*set)
                for (const std::string& s : (*set)->values) wanted[l.symbol_table].insert(s);
        } else if (is_literal(*l.literal)) {
            log::detail::log_message(log::level::error,
                                     "expected symbol literal (string) at {} in where clause for table {}",
                                     l.symbol_table, p.name);
            return zdr_e_invalid_argument;
        }
    }
    std::map<std::string, client::symbol_table_handle, std::less<>> handles;
    for (const auto& [table, symbols] : wanted) {
        client::symbol_table_handle sh = client::symbol_table_handle_init(h, table);
        client::symbol_set not_found;
        if (const zdr_error_t e = client::symbol_cache_resolve_symbols(sh, symbols, not_found); is_failure(e)) return e;
        // No text known: the symbol table itself may be missing (never
        // written, or dropped). Its texts match no row all the same, as an
        // unknown text of a table that exists does; the log says which.
        const auto texts = static_cast<std::size_t>(
            std::count_if(symbols.begin(), symbols.end(), [](const std::string& s) { return !s.empty(); }));
        if (!not_found.empty() && not_found.size() == texts &&
            client::symtable_get_index(h, table).second == zdr_e_alias_not_found)
            log::detail::log_message(log::level::error, "could not resolve symbol table {} used in table {}", table,
                                     p.name);
        handles.emplace(table, std::move(sh));
    }
    const auto code_of = [&](const std::string& table, const std::string& symbol) -> std::optional<std::int64_t> {
        const auto found = handles.find(table);
        std::optional<std::int64_t> code;
        if (found != handles.end()) code = found->second.find_code(symbol);
        if (!code)
            log::detail::log_message(log::level::info,
                                     "could not resolve symbol {} for symbol table {} used in table {}", symbol, table,
                                     p.name);
        return code;
    };
    // A text that is no symbol of the table matches no row: alone it becomes
    // -1, a code no symbol has (so = holds for no row and <> for every
    // non-null one); in an IN list it is left out.
    constexpr std::int64_t no_symbol = -1;
    for (const symbol_literal& l : literals) {
        if (const auto* s = std::get_if<std::string>(&l.literal->storage())) {
            *l.literal = code_of(l.symbol_table, *s).value_or(no_symbol);
        } else if (const auto* set = std::get_if<std::shared_ptr<ordered_set<std::string>>>(&l.literal->storage())) {
            auto codes = std::make_shared<ordered_set<std::int64_t>>();
            if (*set)
                for (const std::string& s : (*set)->values) {
                    if (const auto code = code_of(l.symbol_table, s)) codes->values.insert(*code);
                }
            *l.literal = std::move(codes);
        }
    }
    return zdr_e_ok;
}

[[nodiscard]] zdr_error_t prepare(client::handle& h, const table_read& read, prepared_read& p)
{
    p.name = std::string{client::without_terminator(read.table.name)};
    if (const zdr_error_t e = fetch_columns(h, read, p); is_failure(e)) return e;
    for (const std::string& asked : read.columns) {
        output_slot slot;
        slot.name = asked;
        if (asked == "$timestamp") {
            slot.timestamp = true;
        } else if (asked == "$rowid") {
            slot.row_id = true;
            slot.type = static_cast<std::int8_t>(kernel::column_type::int64); // the indexes come as int64 values
            slot.index = row_index_column;
            p.indexes.push_back(slot.index);
        } else {
            const auto found = p.columns.columns.find(asked);
            if (found == p.columns.columns.end()) {
                log::detail::log_message(log::level::error, "column {} is not found in table {}", asked, p.name);
                return zdr_e_column_not_found;
            }
            slot.type = found->second.type;
            slot.index = found->second.index;
            if (found->second.symbol_table) slot.symbol_table = *found->second.symbol_table;
            p.indexes.push_back(slot.index);
        }
        p.slots.push_back(std::move(slot));
    }
    std::sort(p.indexes.begin(), p.indexes.end());
    p.indexes.erase(std::unique(p.indexes.begin(), p.indexes.end()), p.indexes.end());
    // The request's own copy: nothing the caller holds is changed below.
    p.where = clone_conditional_expression(read.where);
    return resolve_symbol_literals(h, p);
}

// ---------------------------------------------------------------------------
// Replies.

// The values of one column of a chunk, by kind.
using merge_values = query::bulk_column_values;

// The replies of one read: their chunks as they arrived. The rows are laid
// out once, when every reply is in (lay_out_rows).
struct read_state {
    const prepared_read* read = nullptr;
    std::mutex lock;
    std::vector<std::uint64_t> indexes; // the distinct column indexes, as p.indexes
    std::vector<std::size_t> kinds;     // the value kind of each index (merge_values' alternative)
    std::vector<kept_chunk> chunks;
    std::uint64_t points = 0;
    // Set when the rows go straight into result cells: each reply's chunks
    // are written as cells on the thread that decoded it.
    std::unique_ptr<chunk_cell_writer> cells;
    std::vector<cell_chunk> cell_chunks;
    // Set when the rows go to a sink: each chunk is handed on as it is
    // merged, and the codes of each symbol column (by asked position) kept
    // for the sink's texts.
    table_read_sink* sink = nullptr;
    zdr_error_t sink_failure = zdr_e_ok;
    // For a sink that takes chunks concurrently: where a large reply's
    // chunks are spread.
    client::worker_threads sink_workers{};
    std::vector<std::pair<std::size_t, boost::unordered_flat_set<std::int64_t>>> sink_codes;
};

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
// kind the column has.
template <typename Chunk>
[[nodiscard]] ser::error_code check_chunk(const read_state& s, const Chunk& c)
{
    const std::size_t rows = row_count(c);
    if (rows == 0) return {};
    if (network::call_deadline_passed()) return network::call_timeout_error();
    for (std::size_t r = 1; r < rows; ++r) {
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

[[nodiscard]] bool reads_few_rows(const std::deque<outgoing_read>& reads) noexcept
{
    return std::all_of(reads.begin(), reads.end(), [](const outgoing_read& o) {
        return o.times_only || o.read->few_rows || (o.read->row_limit != 0 && o.read->row_limit <= small_read_rows);
    });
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

// ---------------------------------------------------------------------------
// Results.

[[nodiscard]] std::shared_ptr<zdr::buffer> bytes_or_null(std::string_view bytes)
{
    if (bytes.empty()) return nullptr;
    return query::make_shared_buffer_from_bytes(bytes);
}

// The rows of one read in time order: the chunks ordered by their first
// row (chunks of different shards never interleave, so this is the whole
// work as a rule), and where chunks of one shard from two nodes do
// interleave, each row's place after a stable sort by time.
//
// The rows are laid out and their columns filled by jobs over runs of whole
// chunks spread over the handle's event-loop threads (which have nothing
// left to receive for this read) and the calling thread: each job writes
// the rows of its own chunks, so the work of a large read goes at the speed
// of the reply threads together, as the writing of result cells does.
struct row_layout {
    std::vector<const kept_chunk*> chunks;
    std::vector<std::size_t> starts;     // per chunk in this order its first row, then the row count
    std::vector<std::size_t> job_chunks; // per job its first chunk, then the chunk count
    row_times times;                     // ascending
    std::vector<std::size_t> placement;  // empty: row r of the chunks in order is row r
    client::worker_threads workers;

    [[nodiscard]] std::size_t jobs() const noexcept { return job_chunks.empty() ? 0 : job_chunks.size() - 1; }
};

// At least about this many rows a job, so that a small read stays on the
// calling thread; at most one job per thread that can take one (fewer,
// larger jobs also give a symbol column fewer copies of its texts).
constexpr std::size_t layout_grain = 16384;

void plan_layout_jobs(row_layout& l)
{
    const std::size_t total = l.starts.empty() ? 0 : l.starts.back();
    const std::size_t jobs = std::clamp<std::size_t>(total / layout_grain, 1, l.workers.helpers + 1);
    const std::size_t per_job = std::max<std::size_t>(total / jobs, 1);
    l.job_chunks.assign(1, 0);
    std::size_t rows = 0;
    for (std::size_t c = 0; c < l.chunks.size(); ++c) {
        rows += l.chunks[c]->offsets_ns.size();
        if (rows >= per_job && c + 1 < l.chunks.size() && l.job_chunks.size() < jobs) {
            l.job_chunks.push_back(c + 1);
            rows = 0;
        }
    }
    l.job_chunks.push_back(l.chunks.size());
}

// Runs job(j) for every job of the layout, in parallel where there are
// several; a job's exception comes out here.
template <typename Job>
void run_layout_jobs(const row_layout& l, std::size_t count, Job&& job)
{
    if (count == 0) return;
    // A job's chunks are a block of the call's work.
    if (count == 1) {
        network::check_call_deadline();
        return job(std::size_t{0});
    }
    client::fan_out work{l.workers, count, [&job](std::size_t j) {
                             network::check_call_deadline();
                             job(j);
                         }};
    work.finish_all();
}

[[nodiscard]] row_layout lay_out_rows(const read_state& s, client::worker_threads workers)
{
    row_layout l;
    l.workers = workers;
    l.chunks.reserve(s.chunks.size());
    for (const kept_chunk& c : s.chunks) l.chunks.push_back(&c);
    std::stable_sort(l.chunks.begin(), l.chunks.end(),
                     [](const kept_chunk* a, const kept_chunk* b) { return a->row_time(0) < b->row_time(0); });
    l.starts.reserve(l.chunks.size() + 1);
    std::size_t total = 0;
    for (const kept_chunk* c : l.chunks) {
        l.starts.push_back(total);
        total += c->offsets_ns.size();
    }
    l.starts.push_back(total);
    plan_layout_jobs(l);

    column_vector<zdr::timespec> times;
    times.resize(total);
    zdr::timespec* const out = times.data();
    // Per job whether its rows are in order among themselves; the rows where
    // two jobs meet are compared once all are written.
    std::vector<std::uint8_t> ordered(l.jobs(), 1);
    run_layout_jobs(l, l.jobs(), [&](std::size_t j) {
        for (std::size_t c = l.job_chunks[j]; c < l.job_chunks[j + 1]; ++c)
            chunk_row_times(l.chunks[c]->base_ms, l.chunks[c]->offsets_ns, out + l.starts[c]);
        const std::size_t first = l.starts[l.job_chunks[j]], last = l.starts[l.job_chunks[j + 1]];
        ordered[j] = std::is_sorted(out + first, out + last) ? 1 : 0;
    });
    bool sorted = std::all_of(ordered.begin(), ordered.end(), [](std::uint8_t o) { return o != 0; });
    for (std::size_t j = 1; sorted && j < l.jobs(); ++j) {
        const std::size_t first = l.starts[l.job_chunks[j]];
        if (first != 0 && first < total && out[first] < out[first - 1]) sorted = false;
    }
    if (!sorted) {
        std::vector<std::size_t> order(total);
        for (std::size_t i = 0; i < total; ++i) order[i] = i;
        network::deadline_check deadline;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            deadline.step();
            return times[a] < times[b];
        });
        l.placement.resize(total);
        column_vector<zdr::timespec> in_order;
        in_order.resize(total);
        for (std::size_t i = 0; i < total; ++i) {
            l.placement[order[i]] = i;
            in_order[i] = times[order[i]];
        }
        times = std::move(in_order);
    }
    l.times = std::move(times);
    return l;
}

// Writes convert(v) of every value of column `index` of the chunks of job
// `j` into `target` (sized to the rows), each at its row's place.
template <typename Values, typename Out, typename Convert>
void place_values(const row_layout& l, std::size_t j, std::uint64_t index, Out* target, Convert&& convert)
{
    std::size_t row = l.starts[l.job_chunks[j]];
    for (std::size_t c = l.job_chunks[j]; c < l.job_chunks[j + 1]; ++c) {
        const auto& values = std::get<Values>(*l.chunks[c]->find(index));
        if (l.placement.empty()) {
            for (const auto& v : values) target[row++] = convert(v);
        } else {
            for (const auto& v : values) target[l.placement[row++]] = convert(v);
        }
    }
}

// Every job's values of column `index` (all chunks).
template <typename Values, typename Out, typename Convert>
void place_all_values(const row_layout& l, std::uint64_t index, Out* target, Convert&& convert)
{
    for (std::size_t j = 0; j < l.jobs(); ++j) place_values<Values>(l, j, index, target, convert);
}

// The distinct codes of a symbol column, each mapped to its text: the
// symbol cache is asked once per code, not once per row, and one read-only
// buffer per code is shared by its rows (a column of few symbols costs no
// allocation per row).
using symbol_buffers = boost::unordered_flat_map<std::int64_t, buffer_handle>;

[[nodiscard]] zdr_error_t resolve_symbol_buffers(client::handle& h, const std::string& symbol_table,
                                                 symbol_buffers& texts)
{
    client::symbol_table_handle sh = client::symbol_table_handle_init(h, symbol_table);
    client::code_set wanted;
    for (const auto& [code, text] : texts)
        if (!sh.find_symbol(code)) wanted.insert(code);
    if (const zdr_error_t e = client::symbol_cache_resolve_codes(sh, wanted); is_failure(e)) return e;
    for (auto& [code, text] : texts) {
        if (const auto symbol = sh.find_symbol(code))
            text = bytes_or_null(client::without_terminator(*symbol));
        else
            log::detail::log_message(log::level::error, "could not resolve symbol code {} in symtable {}", code,
                                     symbol_table);
    }
    return zdr_e_ok;
}

// The codes of column `index` in the chunks of job `j`, into `codes`.
void collect_codes(const row_layout& l, std::size_t j, std::uint64_t index, symbol_buffers& codes)
{
    recent_codes<bool> seen;
    for (std::size_t c = l.job_chunks[j]; c < l.job_chunks[j + 1]; ++c)
        for (const std::int64_t code : std::get<column_vector<std::int64_t>>(*l.chunks[c]->find(index)))
            if (!is_null_value(code) && seen.find(code) == nullptr) {
                codes.try_emplace(code);
                seen.note(code, true);
            }
}

// "$rowid": per row "bkt.<shard start in ms>.index.<row index>", from each
// chunk's base time and the row indexes the node sent. Both belong to the
// stored row, so two reads of the same rows give the same texts.
void place_row_ids(const row_layout& l, std::size_t j, buffer_handle* out)
{
    std::size_t row = l.starts[l.job_chunks[j]];
    for (std::size_t c = l.job_chunks[j]; c < l.job_chunks[j + 1]; ++c) {
        const kept_chunk* chunk = l.chunks[c];
        for (const std::int64_t index : std::get<column_vector<std::int64_t>>(*chunk->find(row_index_column))) {
            const std::string text = fmt::format("bkt.{}.index.{}", chunk->base_ms, index);
            out[l.placement.empty() ? row : l.placement[row]] = bytes_or_null(text);
            ++row;
        }
    }
}

// The symbol columns of a read's output: their output positions, the text
// of each distinct code, and the codes each layout job met (job j's of
// symbol column s at j * slots.size() + s).
struct symbol_columns {
    std::vector<std::size_t> slots;
    std::vector<symbol_buffers> texts;
    std::vector<symbol_buffers> found;
};

// One empty result column per output slot, sized to the rows, sharing the
// read's row times; the symbol slots' positions into `symbol_slots`.
[[nodiscard]] zdr_error_t make_result_columns(const std::vector<output_slot>& slots, const row_layout& l,
                                              std::vector<std::shared_ptr<timestamped_column>>& out,
                                              std::vector<std::size_t>& symbol_slots)
{
    const std::size_t rows = l.times.size();
    out.clear();
    out.reserve(slots.size());
    for (std::size_t k = 0; k < slots.size(); ++k) {
        const output_slot& slot = slots[k];
        result_type type = result_type::timestamp;
        if (slot.row_id) {
            type = result_type::string;
        } else if (!slot.timestamp) {
            switch (static_cast<kernel::column_type>(slot.type)) {
            case kernel::column_type::double_: type = result_type::double_value; break;
            case kernel::column_type::int64: type = result_type::int64; break;
            case kernel::column_type::timestamp: type = result_type::timestamp; break;
            case kernel::column_type::blob: type = result_type::blob; break;
            case kernel::column_type::string:
            case kernel::column_type::symbol: type = result_type::string; break;
            default: return zdr_e_incompatible_type;
            }
            if (slot.type == static_cast<std::int8_t>(kernel::column_type::symbol)) symbol_slots.push_back(k);
        }
        auto column = std::make_shared<timestamped_column>(type);
        std::visit(
            [&](auto& store) {
                if constexpr (requires { store.values.resize(rows); }) store.values.resize(rows);
                store.timestamps = l.times;
            },
            column->values);
        out.push_back(std::move(column));
    }
    return zdr_e_ok;
}

// The distinct codes of the symbol columns, per job, then merged and their
// texts resolved; given `owners`, each text is owned there and the rows'
// buffers point at it without owning it.
[[nodiscard]] zdr_error_t resolve_symbol_columns(client::handle& h, const std::vector<output_slot>& slots,
                                                 const row_layout& l, std::vector<std::shared_ptr<const void>>* owners,
                                                 symbol_columns& symbols)
{
    const std::vector<std::size_t>& symbol_slots = symbols.slots;
    symbols.texts.resize(symbol_slots.size());
    symbols.found.resize(l.jobs() * symbol_slots.size());
    if (symbol_slots.empty()) return zdr_e_ok;
    run_layout_jobs(l, l.jobs(), [&](std::size_t j) {
        for (std::size_t s = 0; s < symbol_slots.size(); ++s)
            collect_codes(l, j, slots[symbol_slots[s]].index, symbols.found[j * symbol_slots.size() + s]);
    });
    for (std::size_t s = 0; s < symbol_slots.size(); ++s) {
        symbol_buffers& texts = symbols.texts[s];
        for (std::size_t j = 0; j < l.jobs(); ++j)
            for (const auto& [code, text] : symbols.found[j * symbol_slots.size() + s]) texts.try_emplace(code);
        if (const zdr_error_t e = resolve_symbol_buffers(h, slots[symbol_slots[s]].symbol_table, texts); is_failure(e))
            return e;
        if (owners == nullptr) continue;
        for (auto& [code, text] : texts) {
            if (!text) continue;
            owners->push_back(text);
            text = buffer_handle{buffer_handle{}, text.get()};
        }
    }
    return zdr_e_ok;
}

// The codes kept beside the symbol columns: one entry per symbol column,
// appended to `codes`, with the column, room for its rows' codes and its
// texts.
void keep_symbol_codes(const symbol_columns& symbols, const std::vector<std::shared_ptr<timestamped_column>>& out,
                       std::size_t rows, std::vector<read_symbol_codes>& codes)
{
    for (std::size_t s = 0; s < symbols.slots.size(); ++s) {
        read_symbol_codes& kept = codes.emplace_back();
        kept.column = out[symbols.slots[s]];
        kept.codes.resize(rows);
        kept.texts.reserve(symbols.texts[s].size());
        for (const auto& [code, text] : symbols.texts[s])
            kept.texts.push_back(
                {code, text ? std::string_view{reinterpret_cast<const char*>(text->data()), text->size()}
                            : std::string_view{}});
    }
}

// A code per row of symbol column `s` in job `j` (or every job) as its text
// from `known`.
void place_symbols(const std::vector<output_slot>& slots, const row_layout& l, const symbol_columns& symbols,
                   std::size_t s, const symbol_buffers& known, std::optional<std::size_t> j,
                   std::vector<std::shared_ptr<timestamped_column>>& out)
{
    buffer_handle* target = std::get<handle_storage>(out[symbols.slots[s]]->values).values.data();
    recent_codes<const buffer_handle*> recent;
    const auto text_of = [&](std::int64_t code) -> buffer_handle {
        if (is_null_value(code)) return nullptr;
        if (const buffer_handle* const* noted = recent.find(code)) return **noted;
        const buffer_handle* text = &known.find(code)->second;
        recent.note(code, text);
        return *text;
    };
    if (j)
        place_values<column_vector<std::int64_t>>(l, *j, slots[symbols.slots[s]].index, target, text_of);
    else
        place_all_values<column_vector<std::int64_t>>(l, slots[symbols.slots[s]].index, target, text_of);
}

// The values of the columns other than symbols of job `j`, each at its
// row's place.
void place_plain_values(const std::vector<output_slot>& slots, const row_layout& l, std::size_t j,
                        std::vector<std::shared_ptr<timestamped_column>>& out)
{
    const auto plain = [](const auto& v) { return v; };
    for (std::size_t k = 0; k < slots.size(); ++k) {
        const output_slot& slot = slots[k];
        auto& values = out[k]->values;
        if (slot.timestamp) {
            // The row times themselves, already in their places.
            const std::size_t first = l.starts[l.job_chunks[j]], last = l.starts[l.job_chunks[j + 1]];
            std::copy(l.times.begin() + first, l.times.begin() + last,
                      std::get<timestamp_storage>(values).values.data() + first);
            continue;
        }
        if (slot.row_id) {
            place_row_ids(l, j, std::get<handle_storage>(values).values.data());
            continue;
        }
        switch (static_cast<kernel::column_type>(slot.type)) {
        case kernel::column_type::double_:
            place_values<column_vector<double>>(l, j, slot.index, std::get<double_storage>(values).values.data(),
                                                plain);
            break;
        case kernel::column_type::int64:
            place_values<column_vector<std::int64_t>>(l, j, slot.index, std::get<int64_storage>(values).values.data(),
                                                      plain);
            break;
        case kernel::column_type::timestamp:
            place_values<column_vector<zdr::timespec>>(l, j, slot.index,
                                                       std::get<timestamp_storage>(values).values.data(), plain);
            break;
        case kernel::column_type::blob:
        case kernel::column_type::string:
            place_values<std::vector<std::string>>(
                l, j, slot.index, std::get<handle_storage>(values).values.data(),
                [](const std::string& v) -> buffer_handle { return bytes_or_null(v); });
            break;
        default: break; // symbols: their own jobs
        }
    }
}

// Every value of every column placed by the layout's jobs, and the symbol
// columns of many codes (or of a layout of one job) each by one job of its
// own. With `codes`, the symbol columns' codes are placed into their kept
// entries (from `first_code` on) and their rows stay null.
void place_result_values(const std::vector<output_slot>& slots, const row_layout& l, symbol_columns& symbols,
                         bool shared_texts, std::vector<read_symbol_codes>* codes, std::size_t first_code,
                         std::vector<std::shared_ptr<timestamped_column>>& out)
{
    const bool texts_on_demand = codes != nullptr;
    const std::vector<std::size_t>& symbol_slots = symbols.slots;
    constexpr std::size_t few_codes = 4096;
    std::vector<std::size_t> whole_column; // the symbol columns placed by one job each
    for (std::size_t s = 0; s < symbol_slots.size(); ++s)
        if (!texts_on_demand && (l.jobs() < 2 || symbols.texts[s].size() > few_codes)) whole_column.push_back(s);

    const auto plain = [](const auto& v) { return v; };
    const std::size_t range_jobs = l.jobs();
    run_layout_jobs(l, range_jobs + whole_column.size(), [&](std::size_t j) {
        if (j >= range_jobs) {
            const std::size_t s = whole_column[j - range_jobs];
            place_symbols(slots, l, symbols, s, symbols.texts[s], std::nullopt, out);
            return;
        }
        if (codes != nullptr)
            for (std::size_t s = 0; s < symbol_slots.size(); ++s)
                place_values<column_vector<std::int64_t>>(l, j, slots[symbol_slots[s]].index,
                                                          (*codes)[first_code + s].codes.data(), plain);
        for (std::size_t s = 0; !texts_on_demand && s < symbol_slots.size(); ++s) {
            if (std::find(whole_column.begin(), whole_column.end(), s) != whole_column.end()) continue;
            // Rows that own nothing bounce no count: every job reads the one set.
            if (shared_texts) {
                place_symbols(slots, l, symbols, s, symbols.texts[s], j, out);
                continue;
            }
            // The job's own codes (collected above), each given its own copy
            // of the text.
            symbol_buffers& mine = symbols.found[j * symbol_slots.size() + s];
            for (auto& [code, text] : mine) {
                const buffer_handle& shared = symbols.texts[s].find(code)->second;
                if (shared)
                    text =
                        bytes_or_null(std::string_view{reinterpret_cast<const char*>(shared->data()), shared->size()});
            }
            place_symbols(slots, l, symbols, s, mine, j, out);
        }
        place_plain_values(slots, l, j, out);
    });
}

// The result column of every output slot: the columns made and sized on
// the calling thread, the symbol texts resolved there, then the values
// placed straight from the chunks by the layout's jobs, each column by the
// jobs of its chunks. The rows of a symbol column share one buffer per code;
// with few codes each job shares buffers of its own (copies of the texts),
// so that their counts do not bounce between threads, and with many a
// single job places the whole column. Given `owners`, the rows point at
// the texts without owning them and `owners` keeps one owner per text:
// neither placing nor freeing the rows touches a count, and every job
// shares the one set of texts. Given `codes` too (only with `owners`, which
// keep its texts), each symbol column's codes are kept there as well, placed
// by the same jobs, and the symbol columns' rows are left null
// (read_symbol_texts.hpp: the reader of the rows places them). Each
// column's row times are the read's, shared.
[[nodiscard]] zdr_error_t build_results(client::handle& h, const std::vector<output_slot>& slots, const row_layout& l,
                                        std::vector<std::shared_ptr<timestamped_column>>& out,
                                        std::vector<std::shared_ptr<const void>>* owners,
                                        std::vector<read_symbol_codes>* codes)
{
    if (owners == nullptr) codes = nullptr;
    symbol_columns symbols;
    if (const zdr_error_t e = make_result_columns(slots, l, out, symbols.slots); e != zdr_e_ok) return e;
    if (const zdr_error_t e = resolve_symbol_columns(h, slots, l, owners, symbols); e != zdr_e_ok) return e;
    const std::size_t first_code = codes != nullptr ? codes->size() : 0;
    if (codes != nullptr) keep_symbol_codes(symbols, out, l.times.size(), *codes);
    place_result_values(slots, l, symbols, owners != nullptr, codes, first_code, out);
    return zdr_e_ok;
}

// The texts of the codes a sink's symbol columns held, asked of the cluster
// where the cache lacks them; a code it does not know is logged and left out.
[[nodiscard]] zdr_error_t sink_symbol_texts(client::handle& h, const read_state& s,
                                            std::vector<table_read_sink::symbol_texts>& out)
{
    out.assign(s.read->slots.size(), {});
    for (const auto& [position, codes] : s.sink_codes) {
        const std::string& symbol_table = s.read->slots[position].symbol_table;
        client::symbol_table_handle sh = client::symbol_table_handle_init(h, symbol_table);
        client::code_set wanted;
        for (const std::int64_t code : codes)
            if (!sh.find_symbol(code)) wanted.insert(code);
        if (const zdr_error_t e = client::symbol_cache_resolve_codes(sh, wanted); is_failure(e)) return e;
        table_read_sink::symbol_texts& texts = out[position];
        texts.reserve(codes.size());
        for (const std::int64_t code : codes) {
            if (const auto symbol = sh.find_symbol(code))
                texts.emplace_back(code, std::string{client::without_terminator(*symbol)});
            else
                log::detail::log_message(log::level::error, "could not resolve symbol code {} in symtable {}", code,
                                         symbol_table);
        }
        std::sort(texts.begin(), texts.end());
    }
    return zdr_e_ok;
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
        state.cells = std::make_unique<chunk_cell_writer>(h, std::move(columns), read.cells->rows.payloads);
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

} // namespace

void place_symbol_texts(read_symbol_codes& kept, std::vector<std::shared_ptr<const void>>& owners)
{
    if (!kept.column) return;
    // The read made the column and hands it on to the output alone: its rows
    // are written once, before anything reads them.
    auto& rows = std::get<handle_storage>(const_cast<timestamped_column&>(*kept.column).values).values;
    if (rows.size() != kept.codes.size()) throw std::logic_error{"symbol rows without their codes"};
    const auto first =
        std::find_if(kept.codes.begin(), kept.codes.end(), [](std::int64_t code) { return !is_null_value(code); });
    // No code at all: every row is null as it stands.
    if (first == kept.codes.end() || rows[static_cast<std::size_t>(first - kept.codes.begin())]) return;
    symbol_buffers known;
    known.reserve(kept.texts.size());
    for (const client::coded_symbol_entry& entry : kept.texts) {
        buffer_handle text = bytes_or_null(entry.text);
        if (text) {
            owners.push_back(text);
            text = buffer_handle{buffer_handle{}, text.get()};
        }
        known.try_emplace(entry.code, std::move(text));
    }
    recent_codes<const buffer_handle*> recent;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::int64_t code = kept.codes[r];
        if (is_null_value(code)) continue;
        const buffer_handle* const* noted = recent.find(code);
        const buffer_handle* text = noted != nullptr ? *noted : nullptr;
        if (text == nullptr) {
            const auto found = known.find(code);
            if (found == known.end()) throw std::logic_error{"a symbol code without its text"};
            text = &found->second;
            recent.note(code, text);
        }
        rows[r] = *text;
    }
}

zdr_error_t describe_table_columns(client::handle& h, const std::string& table, table_columns& out)
{
    const client::columns_result described = client::get_table_columns(h, make_named_id(table), false);
    if (is_failure(described.code)) return described.code;
    const client::table_metadata& m = described.metadata;
    const auto& source = m.aggregated ? m.aggregated->columns : m.columns;
    for (const client::table_column& c : source) {
        kernel::column_info info;
        info.type = c.type;
        info.index = c.index;
        if (!c.symbol_table.empty()) info.symbol_table = std::string{c.symbol_table};
        out.columns.emplace(std::string{client::bare_column_name(c.name)}, std::move(info));
    }
    out.shard_size = m.shard_size;
    out.ttl = m.ttl;
    out.kind = 1;
    return zdr_e_ok;
}

zdr_error_t resolve_symbol_literals(client::handle& h, const std::string& table, const table_columns& columns,
                                    conditional_expression& where)
{
    prepared_read p;
    p.name = table;
    p.columns = columns;
    p.where = std::move(where);
    const zdr_error_t code = resolve_symbol_literals(h, p);
    where = std::move(p.where);
    return code;
}

zdr_error_t read_table(client::handle& h, table_read& read, const chord::ring_vector* statement_ring)
{
    table_read* const one[] = {&read};
    return read_tables(h, one, statement_ring);
}

zdr_error_t read_tables(client::handle& h, std::span<table_read* const> reads, const chord::ring_vector* statement_ring)
{
    if (!client::handle::is_valid(&h)) return zdr_e_invalid_handle;
    if (const zdr_error_t e = h.ensure_connected(); e != zdr_e_ok) return e;

    std::deque<outgoing_read> outgoing;
    std::vector<planned_table> plan;
    read_dispatch dispatch;
    dispatch.trace = &h.trace();
    plan.reserve(reads.size());
    dispatch.reads.reserve(reads.size());
    for (table_read* read : reads) {
        outgoing_read& o = outgoing.emplace_back();
        if (const zdr_error_t e = prepare_outgoing_read(h, *read, o, plan.emplace_back()); e != zdr_e_ok) return e;
        dispatch.reads.push_back(&o.state);
    }

    std::vector<column_vector<zdr::timespec>> times(outgoing.size());
    // Each step returns 0 to go on, anything else ends the reads with it.
    if (const zdr_error_t e = run_outgoing_reads(h, statement_ring, plan, outgoing, dispatch, times); e != zdr_e_ok)
        return e;
    for (std::size_t k = 0; k < outgoing.size(); ++k)
        if (const zdr_error_t e = finish_read(h, outgoing[k], times[k]); e != zdr_e_ok) return e;
    return zdr_e_ok;
}

} // namespace zdr::query
