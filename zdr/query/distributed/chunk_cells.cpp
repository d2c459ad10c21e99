#include "zdr/query/distributed/chunk_cells.hpp"
#include "zdr/query/distributed/symbol_codes.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <numeric>
#include <optional>
#include <span>

#include <boost/unordered/unordered_flat_map.hpp>
#include <tbb/scalable_allocator.h>

#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/push/fan_out.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/network/page_populate.hpp"
#include "zdr/query/distributed/cached_symbol_texts.hpp"
#include "zdr/serialization/null_values.hpp"

namespace zdr::query {

namespace chunk_cells_detail {

// A large reply's cells are far more than the caches hold and are read only
// once the whole result is laid out, so each tile is written in a small
// staging area (which stays in the first-level cache) and streamed to the
// block with stores that bypass the caches: the block's lines are then not
// read from memory before being overwritten, half the memory traffic of
// plain stores. From this many bytes of cells in one reply on; smaller
// replies keep their cells in the caches for the caller.
constexpr std::size_t stream_from_bytes = std::size_t{8} << 20;
// A large reply is split into ranges of at least this many rows for the
// threads that write it, and into several ranges a thread: the replies of
// several nodes arrive together and share the loop threads, so a thread
// often joins a reply late; with one range a thread, the range it took last
// was written alone long after the others (a tenth of a large read's time,
// three processors idle), while short ranges even out across the threads.
constexpr std::size_t split_rows = 32 * 1024;
constexpr std::size_t ranges_per_thread = 8;
// A fresh block of this many bytes on is populated (network/page_populate.hpp)
// before its cells are written, by the threads that write them, each its own
// range; unsplit, in slices of populate_slice_bytes beside the reply's thread.
constexpr std::size_t populate_from_bytes = std::size_t{4} << 20;
constexpr std::size_t populate_slice_bytes = std::size_t{4} << 20;

// A symbol's pooled text and the cells of this chunk that show it.
struct pooled_symbol {
    const void* data = nullptr; // null: the cell is none
    std::size_t size = 0;
    std::uint64_t* uses = nullptr;
    std::uint64_t cells = 0;
};

} // namespace chunk_cells_detail

namespace {

// From here on the result's array memory maps the array of its own (the
// size where result arrays leave the heap).
constexpr std::size_t mapped_offsets_bytes = std::size_t{4} << 20;

} // namespace

std::int64_t* offset_array::allocate(std::size_t n)
{
    if (n == 0) return nullptr;
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(std::int64_t)) throw std::bad_alloc{};
    const std::size_t bytes = n * sizeof(std::int64_t);
    if (bytes >= mapped_offsets_bytes) return static_cast<std::int64_t*>(allocate_result_array(bytes));
    void* p = scalable_malloc(bytes);
    if (p == nullptr) throw std::bad_alloc{};
    return static_cast<std::int64_t*>(p);
}

void offset_array::release() noexcept
{
    if (values_ != nullptr) {
        const std::size_t bytes = count_ * sizeof(std::int64_t);
        if (bytes >= mapped_offsets_bytes)
            release_result_array(values_, bytes);
        else
            scalable_free(values_);
    }
    values_ = nullptr;
    count_ = 0;
}

chunk_cell_writer::chunk_cell_writer(client::handle& h, std::vector<chunk_cell_column> columns, payload_pool& pool,
                                     std::string table)
    : h_{h},
      columns_{std::move(columns)},
      table_{std::move(table)},
      time_column_{static_cast<std::size_t>(
          std::find_if(columns_.begin(), columns_.end(),
                       [](const chunk_cell_column& c) { return c.from == chunk_cell_column::source::row_time; }) -
          columns_.begin())},
      pool_{pool}
{}

namespace {

// The first byte after `rows` byte runs (varint length + bytes) from `at`,
// of a column the reply's read checked: every run lies within `end`.
const std::uint8_t* past_byte_runs(const std::uint8_t* at, const std::uint8_t* end, std::size_t rows) noexcept
{
    serialization::input_span in{at, static_cast<std::size_t>(end - at)};
    for (std::size_t r = 0; r < rows; ++r) {
        serialization::byte_span v;
        if (serialization::read_span(in, v)) return end;
    }
    return in.data;
}

// The rows [from, to) of a chunk as a chunk of their own. A byte-run
// column's rows are found by walking the runs before them: only the rows
// asked of the part are written from it.
query::bulk_chunk_view rows_of(const query::bulk_chunk_view& c, std::size_t from, std::size_t to)
{
    query::bulk_chunk_view part;
    part.base_ms = c.base_ms;
    part.rows = to - from;
    part.offsets = c.offsets + from * 8;
    part.columns = c.columns;
    for (query::bulk_chunk_view::column& column : part.columns) {
        if (column.kind == 0) {
            const std::uint8_t* const end = column.values + column.bytes;
            const std::uint8_t* const first = past_byte_runs(column.values, end, from);
            const std::uint8_t* const last = past_byte_runs(first, end, part.rows);
            column.values = first;
            column.bytes = static_cast<std::size_t>(last - first);
            continue;
        }
        const std::size_t width = column.kind == 3 ? 16 : 8;
        column.values += from * width;
        column.bytes = part.rows * width;
    }
    return part;
}

// Each chunk's place in a reply's block and offsets: the chunks with rows,
// and the first row of each counted over the reply (`starts` ends with the
// reply's row count).
struct reply_places {
    std::vector<const query::bulk_chunk_view*> views;
    std::vector<std::size_t> starts;
};

// Appends to `out` a chunk for each of `chunks` with rows, its cells and row
// offsets (when kept) pointing into the reply's block and offsets.
reply_places place_reply_chunks(std::span<const query::bulk_chunk_view> chunks, std::size_t total, std::size_t written,
                                std::size_t stride, cell_block& block, offset_array& offsets,
                                std::vector<cell_chunk>& out)
{
    reply_places places;
    places.views.reserve(written);
    places.starts.reserve(written + 1);
    std::size_t row = 0;
    for (const query::bulk_chunk_view& c : chunks) {
        if (c.rows == 0) continue;
        cell_chunk& o = out.emplace_back();
        o.rows = c.rows;
        o.base_ms = c.base_ms;
        o.first_ns = c.offset(0);
        o.last_ns = c.offset(c.rows - 1);
        o.cells = block.cells.get() + row * stride;
        if (offsets.data() != nullptr) o.offsets_ns = {offsets.data() + row, c.rows};
        places.views.push_back(&c);
        places.starts.push_back(row);
        row += c.rows;
    }
    places.starts.push_back(total);
    return places;
}

// After every job of a reply ran: the first job's failure (the reply's
// chunks from `first` on are dropped, none may point into the block given
// back), else each chunk's rows left with raw symbol codes.
zdr_error_t gather_reply_jobs(std::span<const zdr_error_t> failures,
                              std::span<std::vector<std::pair<std::size_t, pending_symbol_rows>>> pending,
                              std::vector<cell_chunk>& out, std::size_t first)
{
    for (const zdr_error_t e : failures)
        if (e != zdr_e_ok) {
            out.resize(first);
            return e;
        }
    for (auto& rows : pending)
        for (auto& [k, p] : rows) out[first + k].pending_symbols.push_back(std::move(p));
    return zdr_e_ok;
}

// Populates `bytes` of fresh memory in slices, on the calling thread and
// the loop threads it can spare.
void populate_in_slices(client::handle& h, void* memory, std::size_t bytes)
{
    using namespace chunk_cells_detail;
    const std::size_t slices = (bytes + populate_slice_bytes - 1) / populate_slice_bytes;
    const auto slice = [memory, bytes](std::size_t i) {
        const std::size_t from = i * populate_slice_bytes;
        (void)network::populate_pages(static_cast<std::uint8_t*>(memory) + from,
                                      std::min(populate_slice_bytes, bytes - from));
    };
    if (slices < 2) {
        slice(0);
        return;
    }
    client::fan_out work{client::worker_threads::of(h), slices, slice};
    work.finish_all();
}

// A reply's rows and the chunks that have some.
struct reply_row_count {
    std::size_t total = 0;
    std::size_t written = 0;
};

reply_row_count count_reply_rows(std::span<const query::bulk_chunk_view> chunks) noexcept
{
    reply_row_count count;
    for (const query::bulk_chunk_view& c : chunks) {
        count.total += c.rows;
        count.written += c.rows == 0 ? 0 : 1;
    }
    return count;
}

// How a reply's rows are written: streamed past the caches or not, and in
// which ranges, on which threads.
struct reply_split {
    bool streamed;
    client::worker_threads workers;
    client::row_ranges ranges;
};

// A large reply is written by several threads when the loop has some to
// spare, each a range of its rows (its chunks' parts in that range): the
// reply's thread alone was most of a large read's time after the last
// byte came. Byte runs are not split (a row's place in them is not known
// without reading the rows before).
reply_split split_reply_rows(client::handle& h, std::span<const chunk_cell_column> columns, std::size_t total)
{
    using namespace chunk_cells_detail;
    const bool streamed = total * columns.size() * sizeof(zdr_query_cell_t) >= stream_from_bytes;
    const bool split = streamed && total >= 2 * split_rows &&
                       std::none_of(columns.begin(), columns.end(), [](const chunk_cell_column& column) {
                           return column.from == chunk_cell_column::source::bytes;
                       });
    const client::worker_threads workers = split ? client::worker_threads::of(h) : client::worker_threads{};
    // Unsplit, the reply is one range: its chunks are written whole.
    const client::row_ranges ranges =
        split ? client::row_ranges{total, split_rows, (workers.helpers + 1) * ranges_per_thread}
              : client::row_ranges{total, total, 1};
    return {streamed, workers, ranges};
}

// A fresh mapping (a kept one has its first page already) is faulted in
// by populating it: each job its own range of rows before it writes them,
// or, in one range, by slices on the loop threads it can spare first (here).
// True when the jobs are to populate their ranges.
bool populate_reply_block(client::handle& h, const cell_block& block, std::size_t bytes, std::size_t jobs)
{
    using namespace chunk_cells_detail;
    const bool populate = bytes >= populate_from_bytes && !network::page_present(block.cells.get());
    if (populate && jobs == 1) populate_in_slices(h, block.cells.get(), bytes);
    return populate && jobs > 1;
}

// Runs jobs 0 .. jobs-1 of a reply: on the calling thread when there is one.
template <class Job>
void run_reply_jobs(const client::worker_threads& workers, std::size_t jobs, const Job& job)
{
    if (jobs == 1) {
        job(0);
    } else {
        client::fan_out work{workers, jobs, job};
        work.finish_all();
    }
}

} // namespace

zdr_error_t chunk_cell_writer::write_reply(std::span<const query::bulk_chunk_view> chunks, std::vector<cell_chunk>& out)
{
    const std::size_t stride = columns_.size();
    const reply_row_count count = count_reply_rows(chunks);
    const std::size_t total = count.total;
    const std::size_t written = count.written;
    if (total == 0) return zdr_e_ok;
    cell_block block = make_cell_block(total * stride);
    offset_array offsets{time_column_ == stride ? total : 0};
    out.reserve(out.size() + written);
    const std::size_t first = out.size();
    const reply_places places = place_reply_chunks(chunks, total, written, stride, block, offsets, out);
    const std::vector<const query::bulk_chunk_view*>& views = places.views;
    const std::vector<std::size_t>& starts = places.starts;

    const reply_split plan = split_reply_rows(h_, columns_, total);
    const bool streamed = plan.streamed;
    const client::row_ranges& ranges = plan.ranges;
    std::vector<zdr_error_t> failures(ranges.jobs, zdr_e_ok);
    // Per job, the rows of each chunk left with raw symbol codes.
    std::vector<std::vector<std::pair<std::size_t, pending_symbol_rows>>> pending(ranges.jobs);
    const std::size_t row_bytes = stride * sizeof(zdr_query_cell_t);
    const bool populate_ranges = populate_reply_block(h_, block, total * row_bytes, ranges.jobs);
    const auto job = [&](std::size_t i) {
        const std::size_t a = ranges.begin(i);
        const std::size_t b = ranges.begin(i + 1);
        if (populate_ranges) (void)network::populate_pages(block.cells.get() + a * stride, (b - a) * row_bytes);
        auto k = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), a) - starts.begin()) - 1;
        for (; k < views.size() && starts[k] < b; ++k) {
            const std::size_t from = std::max(a, starts[k]) - starts[k];
            const std::size_t to = std::min(b, starts[k + 1]) - starts[k];
            const query::bulk_chunk_view& c = *views[k];
            const bool whole = from == 0 && to == c.rows;
            // A part after the chunk's first row starts no earlier than the
            // row before it.
            const std::int64_t before = from == 0 ? 0 : c.offset(from - 1);
            std::vector<pending_symbol_rows> codes;
            const zdr_error_t e = write_rows(whole ? c : rows_of(c, from, to), out[first + k].cells + from * stride,
                                             offsets.data() == nullptr ? nullptr : offsets.data() + starts[k] + from,
                                             from == 0 ? nullptr : &before, streamed, codes);
            if (e != zdr_e_ok) {
                failures[i] = e;
                return;
            }
            for (pending_symbol_rows& p : codes) {
                p.first += from;
                pending[i].emplace_back(k, std::move(p));
            }
        }
    };
    run_reply_jobs(plan.workers, ranges.jobs, job);
    if (const zdr_error_t e = gather_reply_jobs(failures, pending, out, first); e != zdr_e_ok) return e;
    out[first].block = std::move(block);
    out[first].offsets = std::move(offsets);
    return zdr_e_ok;
}

namespace {

// The rows of one chunk left with raw symbol codes, and where their texts are.
struct pending_rewrite {
    cell_chunk* chunk;
    const pending_symbol_rows* rows;
    const boost::unordered_flat_map<std::int64_t, chunk_cells_detail::pooled_symbol>* texts;
};

// Fewer pending rows than this are rewritten on the calling thread alone.
constexpr std::size_t rewrite_on_caller_rows = 64 * 1024;

// The cells of `p`'s rows as the texts of their codes: each distinct code's
// cell made once, then every cell copied from it by the code's place (the
// rows' codes are those the writer counted, so each has one).
void rewrite_pending_cells(const pending_rewrite& p, std::size_t stride)
{
    using namespace chunk_cells_detail;
    const symbol_codes& codes = p.rows->codes;
    std::vector<zdr_query_cell_t> shown(codes.distinct.size() + 1, none_cell());
    for (std::size_t k = 0; k < codes.distinct.size(); ++k) {
        const pooled_symbol& text = p.texts->find(codes.distinct[k])->second;
        if (text.data != nullptr) shown[k + 1] = typed_cell(zdr_query_cell_string, pointer_word(text.data), text.size);
    }
    zdr_query_cell_t* cell = p.chunk->cells + p.rows->first * stride + p.rows->column;
    for (std::size_t r = 0; r < p.rows->rows; ++r, cell += stride) {
        if (cell->type != zdr_query_cell_int64) continue;
        *cell = shown[codes.place(static_cast<std::int64_t>(cell->payload.words[0]))];
    }
}

} // namespace

zdr_error_t chunk_cell_writer::resolve_pending(std::vector<cell_chunk>& chunks)
{
    using namespace chunk_cells_detail;
    const std::size_t stride = columns_.size();
    // The distinct codes of every pending column, by symbol table, as the
    // writers counted them.
    std::map<std::string, boost::unordered_flat_map<std::int64_t, pooled_symbol>> wanted;
    std::vector<pending_rewrite> rewrites;
    std::size_t pending_rows = 0;
    for (cell_chunk& c : chunks)
        for (const pending_symbol_rows& p : c.pending_symbols) {
            if (p.column >= stride || p.first + p.rows > c.rows) return zdr_e_internal_local;
            auto& codes = wanted[columns_[p.column].symbol_table];
            for (const std::int64_t code : p.codes.distinct) codes.try_emplace(code);
            rewrites.push_back({&c, &p, &codes});
            pending_rows += p.rows;
        }
    if (rewrites.empty()) return zdr_e_ok;
    for (auto& [table, codes] : wanted) {
        client::symbol_table_handle sh = client::symbol_table_handle_init(h_, table);
        if (const zdr_error_t e = resolve_uncached_codes(sh, codes); is_failure(e)) return e;
        std::lock_guard guard{pool_lock_};
        take_cached_texts(sh, codes, [this](auto& code_text, std::string_view bytes) {
            if (bytes.empty()) return;
            // Counted per cell below.
            const payload_pool::interned copy = pool_.intern_counted(bytes.data(), bytes.size());
            --*copy.uses;
            code_text.second = {copy.data, bytes.size(), copy.uses, 0};
        });
    }
    // A use per cell that shows a text, from the writers' counts.
    for (const pending_rewrite& p : rewrites) {
        const symbol_codes& codes = p.rows->codes;
        for (std::size_t k = 0; k < codes.distinct.size(); ++k)
            if (const pooled_symbol& text = p.texts->find(codes.distinct[k])->second; text.uses != nullptr)
                *text.uses += codes.counts[k];
    }
    // The cells themselves, a chunk's pending rows a job: the loop threads
    // have nothing left to receive for this read.
    const client::worker_threads workers =
        pending_rows >= rewrite_on_caller_rows ? client::worker_threads::of(h_) : client::worker_threads{};
    client::fan_out work{workers, rewrites.size(), [&rewrites, stride](std::size_t i) {
                             network::check_call_deadline();
                             rewrite_pending_cells(rewrites[i], stride);
                         }};
    work.finish_all();
    for (cell_chunk& c : chunks) c.pending_symbols.clear();
    return zdr_e_ok;
}

namespace {

// From this many rows on, the row pointers are written by the loop threads
// beside the calling thread, each a range of rows: the array of a large
// result is fresh memory whose faults and clearing, on one thread, took as
// long as writing a node's reply.
constexpr std::size_t point_in_parallel_rows = 256 * 1024;
constexpr std::size_t point_split_rows = 64 * 1024;

} // namespace

void chunk_cell_writer::point_rows(std::span<cell_chunk* const> ordered, std::size_t total, zdr_query_cell_t** rows)
{
    const std::size_t stride = columns_.size();
    std::vector<std::size_t> starts;
    starts.reserve(ordered.size() + 1);
    std::size_t at = 0;
    for (const cell_chunk* c : ordered) {
        starts.push_back(at);
        at += c->rows;
    }
    starts.push_back(at);
    const client::worker_threads workers =
        total >= point_in_parallel_rows ? client::worker_threads::of(h_) : client::worker_threads{};
    const client::row_ranges ranges{total, point_split_rows, (workers.helpers + 1) * 4};
    // A fresh array (not one kept from an earlier result) is populated by
    // the jobs, each its own range before it writes it.
    const bool populate =
        total * sizeof *rows >= chunk_cells_detail::populate_from_bytes && !network::page_present(rows);
    const auto job = [&](std::size_t i) {
        const std::size_t a = ranges.begin(i);
        const std::size_t b = ranges.begin(i + 1);
        if (populate) (void)network::populate_pages(rows + a, (b - a) * sizeof *rows);
        auto k = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), a) - starts.begin()) - 1;
        for (; k < ordered.size() && starts[k] < b; ++k) {
            const std::size_t from = std::max(a, starts[k]);
            const std::size_t to = std::min(b, starts[k + 1]);
            zdr_query_cell_t* cell = ordered[k]->cells + (from - starts[k]) * stride;
            for (std::size_t row = from; row < to; ++row, cell += stride) rows[row] = cell;
        }
    };
    if (ranges.jobs == 1) {
        job(0);
        return;
    }
    client::fan_out work{workers, ranges.jobs, job};
    work.finish_all();
}

void chunk_cell_writer::row_times(std::span<cell_chunk* const> ordered, zdr::timespec* out) const
{
    for (const cell_chunk* c : ordered) {
        if (time_column_ == columns_.size()) {
            chunk_row_times(c->base_ms, c->offsets_ns, out);
        } else {
            // The row-time cells hold each row's time whole (a row time is
            // never null).
            const zdr_query_cell_t* cell = c->cells + time_column_;
            for (std::size_t row = 0; row < c->rows; ++row, cell += columns_.size())
                out[row] = {static_cast<std::int64_t>(cell->payload.words[0]),
                            static_cast<std::int64_t>(cell->payload.words[1])};
        }
        out += c->rows;
    }
}

zdr_error_t chunk_cell_writer::finish(std::vector<cell_chunk>& chunks, query_result& out)
{
    using namespace chunk_cells_detail;
    if (const zdr_error_t e = resolve_pending(chunks); is_failure(e)) return e;

    std::vector<cell_chunk*> ordered;
    ordered.reserve(chunks.size());
    std::size_t total = 0;
    for (cell_chunk& c : chunks) {
        if (c.rows == 0) continue;
        ordered.push_back(&c);
        total += c.rows;
    }
    const auto first_time = [](const cell_chunk* c) { return query::row_time(c->base_ms, c->first_ns); };
    const auto last_time = [](const cell_chunk* c) { return query::row_time(c->base_ms, c->last_ns); };
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const cell_chunk* a, const cell_chunk* b) { return first_time(a) < first_time(b); });
    bool interleaved = false;
    for (std::size_t k = 1; k < ordered.size() && !interleaved; ++k)
        interleaved = first_time(ordered[k]) < last_time(ordered[k - 1]);

    // The pointers are left unwritten by the resize and written once, by
    // point_rows.
    row_pointers rows;
    const std::size_t first_row = out.rows.size();
    rows.resize(first_row + total);
    std::copy(out.rows.begin(), out.rows.end(), rows.begin());
    point_rows(ordered, total, rows.data() + first_row);
    if (interleaved) {
        // Each row's place after a stable sort by time.
        std::vector<zdr::timespec> times(total);
        row_times(ordered, times.data());
        std::vector<std::size_t> order(total);
        std::iota(order.begin(), order.end(), std::size_t{0});
        network::deadline_check deadline;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            deadline.step();
            return times[a] < times[b];
        });
        std::vector<zdr_query_cell_t*> sorted(total);
        for (std::size_t i = 0; i < total; ++i) sorted[i] = rows[first_row + order[i]];
        std::copy(sorted.begin(), sorted.end(), rows.begin() + static_cast<std::ptrdiff_t>(first_row));
    }
    // Every block, also those of chunks left out above (a reply's block is
    // held by its first chunk).
    for (cell_chunk& c : chunks) {
        c.offsets_ns = {};
        c.offsets.release();
        if (c.block.cells) out.blocks.push_back(std::move(c.block));
    }
    out.rows = std::move(rows);
    return zdr_e_ok;
}

} // namespace zdr::query
