#include "zdr/query/distributed/chunk_cells.hpp"
#include "zdr/query/distributed/symbol_codes.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <numeric>
#include <optional>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <boost/unordered/unordered_flat_map.hpp>
#include <tbb/scalable_allocator.h>

#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/push/fan_out.hpp"
#include "zdr/client/requests/wire_name.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/serialization/null_values.hpp"

namespace zdr::query {

namespace chunk_cells_detail {

// Rows are written a tile at a time, every column of the tile in turn: the
// tile's cells stay in the first-level cache while its columns are written,
// and each column's loop stays a tight loop of one kind.
constexpr std::size_t tile_rows = 256;

// A large reply's cells are far more than the caches hold and are read only
// once the whole result is laid out, so each tile is written in a small
// staging area (which stays in the first-level cache) and streamed to the
// block with stores that bypass the caches: the block's lines are then not
// read from memory before being overwritten, half the memory traffic of
// plain stores. From this many bytes of cells in one reply on; smaller
// replies keep their cells in the caches for the caller.
constexpr std::size_t stream_from_bytes = std::size_t{8} << 20;
// The staging area's cells (24 KiB); a tile is as many rows as fit, and at
// least this many rows a tile or the cells are written in place.
constexpr std::size_t staged_cells = 1024;
constexpr std::size_t min_staged_rows = 16;
// A large reply is split into ranges of at least this many rows for the
// threads that write it, and into several ranges a thread: the replies of
// several nodes arrive together and share the loop threads, so a thread
// often joins a reply late; with one range a thread, the range it took last
// was written alone long after the others (a tenth of a large read's time,
// three processors idle), while short ranges even out across the threads.
constexpr std::size_t split_rows = 32 * 1024;
constexpr std::size_t ranges_per_thread = 8;

// n cells from `from` to `to` (8-byte aligned) with streaming stores. The
// caller fences once after the last (stream_fence).
void stream_cells(zdr_query_cell_t* to, const zdr_query_cell_t* from, std::size_t n) noexcept
{
#if defined(__SSE2__)
    auto* d = reinterpret_cast<unsigned char*>(to);
    const auto* s = reinterpret_cast<const unsigned char*>(from);
    std::size_t bytes = n * sizeof(zdr_query_cell_t);
    if ((reinterpret_cast<std::uintptr_t>(d) & 15) != 0 && bytes >= 8) {
        std::memcpy(d, s, 8);
        d += 8;
        s += 8;
        bytes -= 8;
    }
    for (; bytes >= 64; bytes -= 64, d += 64, s += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), e);
    }
    for (; bytes >= 16; bytes -= 16, d += 16, s += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    if (bytes != 0) std::memcpy(d, s, bytes);
#else
    std::memcpy(to, from, n * sizeof(zdr_query_cell_t));
#endif
}

// Orders the streamed stores before whatever the thread does next (the
// lock that hands the chunks on), so that any thread reading the cells
// after it sees them.
void stream_fence() noexcept
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// A cell written in place as three 64-bit words: the type with its padding
// (zero, as in a value-initialised cell), then the two payload words. A
// cell built whole and copied went through the stack and stalled every
// copy on loads of just-stored parts; these stores go straight out, and the
// value kinds choose type and words without a branch.
static_assert(offsetof(zdr_query_cell_t, type) == 0 && sizeof(zdr_query_cell_type_t) == 4 &&
              offsetof(zdr_query_cell_t, payload) == 8 && sizeof(zdr_query_cell_t) == 24);
inline void store_cell(zdr_query_cell_t* cell, std::int32_t type, std::uint64_t word0, std::uint64_t word1) noexcept
{
    auto* p = reinterpret_cast<unsigned char*>(cell);
    const std::uint64_t head = static_cast<std::uint32_t>(type);
    std::memcpy(p, &head, 8);
    std::memcpy(p + 8, &word0, 8);
    std::memcpy(p + 16, &word1, 8);
}

// A time's cell, stored: seconds and nanoseconds; the null time is none.
inline void store_time(zdr_query_cell_t* cell, const zdr::timespec& t) noexcept
{
    const bool none = is_null_value(t);
    store_cell(cell, none ? zdr_query_cell_none : zdr_query_cell_timestamp,
               none ? 0 : static_cast<std::uint64_t>(t.tv_sec), none ? 0 : static_cast<std::uint64_t>(t.tv_nsec));
}

// A cell copied from a table of cells (no stall: the table was written
// long before).
inline void copy_cell(zdr_query_cell_t* cell, const zdr_query_cell_t& from) noexcept
{
    std::memcpy(static_cast<void*>(cell), &from, sizeof from);
}

// A symbol's pooled text and the cells of this chunk that show it.
struct pooled_symbol {
    const void* data = nullptr; // null: the cell is none
    std::size_t size = 0;
    std::uint64_t* uses = nullptr;
    std::uint64_t cells = 0;
};

// How a symbol column's cells are filled from its codes: the cell of each
// distinct code, found by a table indexed by code (dense) or a hash map
// (sparse); or every cell none; or the raw codes, left to resolve later.
struct symbol_fill {
    enum class mode : std::uint8_t { none, codes, dense, sparse };
    mode how = mode::none;
    const std::uint8_t* values = nullptr;
    symbol_codes codes;
    std::vector<zdr_query_cell_t> shown; // [0] the null code's cell

    [[nodiscard]] std::int64_t code_at(std::size_t row) const noexcept
    {
        return static_cast<std::int64_t>(serialization::load_le64(values + row * 8));
    }

    // Rows [first, first + n) into `out`, one cell every `stride`.
    void write(std::size_t first, std::size_t n, zdr_query_cell_t* out, std::size_t stride) const noexcept
    {
        switch (how) {
        case mode::none:
            for (std::size_t r = 0; r < n; ++r, out += stride) store_cell(out, zdr_query_cell_none, 0, 0);
            return;
        case mode::codes:
            for (std::size_t r = 0; r < n; ++r, out += stride) {
                const std::int64_t code = code_at(first + r);
                const bool none = is_null_value(code);
                store_cell(out, none ? zdr_query_cell_none : zdr_query_cell_int64,
                           none ? 0 : static_cast<std::uint64_t>(code), 0);
            }
            return;
        case mode::dense: {
            const std::uint32_t* const slots = codes.by_code.data();
            const auto low = static_cast<std::uint64_t>(codes.low);
            for (std::size_t r = 0; r < n; ++r, out += stride) {
                const std::int64_t code = code_at(first + r);
                const std::uint32_t k = is_null_value(code) ? 0 : slots[static_cast<std::uint64_t>(code) - low];
                copy_cell(out, shown[k]);
            }
            return;
        }
        case mode::sparse:
            for (std::size_t r = 0; r < n; ++r, out += stride) {
                const std::int64_t code = code_at(first + r);
                copy_cell(out, shown[is_null_value(code) ? 0 : codes.sparse.find(code)->second]);
            }
            return;
        }
    }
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

void chunk_row_times(std::int64_t base_ms, std::span<const std::int64_t> offsets_ns, zdr::timespec* out) noexcept
{
    constexpr std::int64_t billion = 1'000'000'000;
    std::int64_t base_ns = 0;
    if (__builtin_mul_overflow(base_ms, std::int64_t{1'000'000}, &base_ns)) {
        for (std::size_t r = 0; r < offsets_ns.size(); ++r) out[r] = query::row_time(base_ms, offsets_ns[r]);
        return;
    }
    // Rows close in time mostly share their second: the nanoseconds are then
    // the distance from the second's start, and only a row past it divides.
    // The distance is taken in unsigned arithmetic, where it wraps instead of
    // overflowing; a row before the second's start wraps far past a second.
    std::uint64_t second_start = 0; // ns of `second`'s start, as unsigned bits
    std::int64_t second = 0;
    bool known = false;
    for (std::size_t r = 0; r < offsets_ns.size(); ++r) {
        std::int64_t ns = 0;
        if (__builtin_add_overflow(base_ns, offsets_ns[r], &ns)) {
            out[r] = query::row_time(base_ms, offsets_ns[r]);
            continue;
        }
        const std::uint64_t into = static_cast<std::uint64_t>(ns) - second_start;
        if (known && into < static_cast<std::uint64_t>(billion)) {
            out[r] = {second, static_cast<std::int64_t>(into)};
            continue;
        }
        std::int64_t seconds = ns / billion;
        std::int64_t nanos = ns % billion;
        if (nanos < 0) {
            nanos += billion;
            --seconds;
        }
        out[r] = {seconds, nanos};
        second = seconds;
        second_start = static_cast<std::uint64_t>(ns) - static_cast<std::uint64_t>(nanos);
        known = true;
    }
}

chunk_cell_writer::chunk_cell_writer(client::handle& h, std::vector<chunk_cell_column> columns, payload_pool& pool)
    : h_{h}, columns_{std::move(columns)}, pool_{pool}
{}

void chunk_cell_writer::write_bytes(const query::bulk_chunk_view::column& values, std::size_t column,
                                    zdr_query_cell_t* cells, std::size_t rows)
{
    using namespace chunk_cells_detail;
    namespace ser = serialization;
    const std::size_t stride = columns_.size();
    const std::int32_t type = columns_[column].cell_type;
    ser::input_span in{values.values, values.bytes};
    for (std::size_t first = 0; first < rows; first += tile_rows) {
        const std::size_t last = std::min(rows, first + tile_rows);
        std::lock_guard guard{pool_lock_};
        for (std::size_t row = first; row < last; ++row) {
            ser::byte_span v;
            (void)ser::read_span(in, v); // checked when the reply was read
            zdr_query_cell_t& cell = cells[row * stride + column];
            if (v.empty()) {
                cell = none_cell();
                continue;
            }
            cell = typed_cell(type, pointer_word(pool_.intern(v.data(), v.size())), v.size());
        }
    }
}

bool chunk_cell_writer::prepare_symbols(const query::bulk_chunk_view::column& values, std::size_t column,
                                        std::size_t rows, chunk_cells_detail::symbol_fill& fill)
{
    using namespace chunk_cells_detail;
    using mode = symbol_fill::mode;
    fill.values = values.values;
    // Each distinct code once with the count of its cells, in one pass.
    count_symbol_codes(values.values, rows, fill.codes);
    const std::vector<std::int64_t>& distinct = fill.codes.distinct;
    const std::vector<std::uint64_t>& counts = fill.codes.counts;
    if (distinct.empty()) {
        fill.how = mode::none;
        return true;
    }

    client::symbol_table_handle sh = client::symbol_table_handle_init(h_, columns_[column].symbol_table);
    std::vector<std::string_view> texts(distinct.size());
    for (std::size_t k = 0; k < distinct.size(); ++k) {
        const std::optional<std::string_view> symbol = sh.find_symbol(distinct[k]);
        if (!symbol) {
            // Left for the calling thread, which may ask the cluster.
            fill.how = mode::codes;
            return false;
        }
        texts[k] = client::without_terminator(*symbol);
    }
    // The cell each distinct code shows, its text pooled once with a use per
    // cell; shown[0] is the null code's cell.
    fill.shown.assign(distinct.size() + 1, none_cell());
    {
        std::lock_guard guard{pool_lock_};
        for (std::size_t k = 0; k < distinct.size(); ++k) {
            if (texts[k].empty()) continue;
            const payload_pool::interned copy = pool_.intern_counted(texts[k].data(), texts[k].size());
            *copy.uses += counts[k] - 1; // intern_counted counted the first
            fill.shown[k + 1] = typed_cell(zdr_query_cell_string, pointer_word(copy.data), texts[k].size());
        }
    }
    fill.how = fill.codes.dense ? mode::dense : mode::sparse;
    return true;
}

zdr_query_cell_t chunk_cell_writer::text_cell(std::size_t column, std::size_t rows)
{
    const std::string& text = columns_[column].text;
    if (text.empty() || rows == 0) return none_cell();
    // One copy for the chunk, a use per cell, as if interned cell by cell.
    std::lock_guard guard{pool_lock_};
    const payload_pool::interned copy = pool_.intern_counted(text.data(), text.size());
    *copy.uses += rows - 1; // intern_counted counted the first
    return typed_cell(zdr_query_cell_string, pointer_word(copy.data), text.size());
}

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
// offsets pointing into the reply's block and offsets.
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
        o.cells = block.cells.get() + row * stride;
        o.offsets_ns = {offsets.data() + row, c.rows};
        places.views.push_back(&c);
        places.starts.push_back(row);
        row += c.rows;
    }
    places.starts.push_back(total);
    return places;
}

// After every job of a reply ran: the first job's failure (the reply's
// chunks from `first` on are dropped, none may point into the block given
// back), else each chunk's columns left with raw symbol codes, each once.
zdr_error_t gather_reply_jobs(std::span<const zdr_error_t> failures,
                              std::span<const std::vector<std::pair<std::size_t, std::size_t>>> pending,
                              std::vector<cell_chunk>& out, std::size_t first)
{
    for (const zdr_error_t e : failures)
        if (e != zdr_e_ok) {
            out.resize(first);
            return e;
        }
    for (const auto& codes : pending)
        for (const auto& [k, j] : codes) {
            std::vector<std::size_t>& columns = out[first + k].pending_symbols;
            if (std::find(columns.begin(), columns.end(), j) == columns.end()) columns.push_back(j);
        }
    return zdr_e_ok;
}

} // namespace

zdr_error_t chunk_cell_writer::write_reply(std::span<const query::bulk_chunk_view> chunks, std::vector<cell_chunk>& out)
{
    using namespace chunk_cells_detail;
    const std::size_t stride = columns_.size();
    std::size_t total = 0;
    std::size_t written = 0;
    for (const query::bulk_chunk_view& c : chunks) {
        total += c.rows;
        written += c.rows == 0 ? 0 : 1;
    }
    if (total == 0) return zdr_e_ok;
    cell_block block = make_cell_block(total * stride);
    offset_array offsets{total};
    out.reserve(out.size() + written);
    const std::size_t first = out.size();
    const reply_places places = place_reply_chunks(chunks, total, written, stride, block, offsets, out);
    const std::vector<const query::bulk_chunk_view*>& views = places.views;
    const std::vector<std::size_t>& starts = places.starts;

    // A large reply is written by several threads when the loop has some to
    // spare, each a range of its rows (its chunks' parts in that range): the
    // reply's thread alone was most of a large read's time after the last
    // byte came. Byte runs are not split (a row's place in them is not known
    // without reading the rows before).
    const bool streamed = total * stride * sizeof(zdr_query_cell_t) >= stream_from_bytes;
    const bool split = streamed && total >= 2 * split_rows &&
                       std::none_of(columns_.begin(), columns_.end(), [](const chunk_cell_column& column) {
                           return column.from == chunk_cell_column::source::bytes;
                       });
    const client::worker_threads workers = split ? client::worker_threads::of(h_) : client::worker_threads{};
    // Unsplit, the reply is one range: its chunks are written whole.
    const client::row_ranges ranges =
        split ? client::row_ranges{total, split_rows, (workers.helpers + 1) * ranges_per_thread}
              : client::row_ranges{total, total, 1};
    std::vector<zdr_error_t> failures(ranges.jobs, zdr_e_ok);
    // Per job, the (chunk, column) pairs left with raw symbol codes.
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> pending(ranges.jobs);
    const auto job = [&](std::size_t i) {
        const std::size_t a = ranges.begin(i);
        const std::size_t b = ranges.begin(i + 1);
        auto k = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), a) - starts.begin()) - 1;
        for (; k < views.size() && starts[k] < b; ++k) {
            const std::size_t from = std::max(a, starts[k]) - starts[k];
            const std::size_t to = std::min(b, starts[k + 1]) - starts[k];
            const query::bulk_chunk_view& c = *views[k];
            const bool whole = from == 0 && to == c.rows;
            std::vector<std::size_t> codes;
            const zdr_error_t e = write_rows(whole ? c : rows_of(c, from, to), out[first + k].cells + from * stride,
                                             offsets.data() + starts[k] + from, streamed, codes);
            if (e != zdr_e_ok) {
                failures[i] = e;
                return;
            }
            for (const std::size_t j : codes) pending[i].emplace_back(k, j);
        }
    };
    if (ranges.jobs == 1) {
        job(0);
    } else {
        client::fan_out work{workers, ranges.jobs, job};
        work.finish_all();
    }
    if (const zdr_error_t e = gather_reply_jobs(failures, pending, out, first); e != zdr_e_ok) return e;
    out[first].block = std::move(block);
    out[first].offsets = std::move(offsets);
    return zdr_e_ok;
}

zdr_error_t chunk_cell_writer::write(const query::bulk_chunk_view& c, cell_chunk& out, zdr_query_cell_t* cells)
{
    if (cells == nullptr) {
        out.block = make_cell_block(c.rows * columns_.size());
        cells = out.block.cells.get();
    }
    out.offsets = offset_array{c.rows};
    out.rows = c.rows;
    out.base_ms = c.base_ms;
    out.offsets_ns = {out.offsets.data(), c.rows};
    out.cells = cells;
    return write_rows(c, cells, out.offsets.data(), false, out.pending_symbols);
}

namespace chunk_cells_detail {

// Each output column's values in the reply, in the kind it must have (none
// for row times and texts); a column the chunk lacks or holds in another
// kind fails the reply.
zdr_error_t find_column_sources(std::span<const chunk_cell_column> columns, const query::bulk_chunk_view& c,
                                std::vector<const query::bulk_chunk_view::column*>& sources)
{
    using source = chunk_cell_column::source;
    for (std::size_t j = 0; j < columns.size(); ++j) {
        const chunk_cell_column& column = columns[j];
        if (column.from == source::row_time || column.from == source::text) continue;
        const std::uint8_t kind = column.from == source::bytes     ? 0
                                  : column.from == source::doubles ? 1
                                  : column.from == source::times   ? 3
                                                                   : 2;
        sources[j] = c.find(column.index);
        if (sources[j] == nullptr || sources[j]->kind != kind) return zdr_e_invalid_reply;
    }
    return zdr_e_ok;
}

// What the tiles of one chunk's rows are written from: each column's values
// in the reply, the symbol columns' fills (`symbol_of`: 1-based place in
// `symbols`) and the text columns' cells (by column; only texts' are set).
struct tile_sources {
    std::vector<const query::bulk_chunk_view::column*> values;
    std::vector<symbol_fill> symbols;
    std::vector<std::size_t> symbol_of;
    std::vector<zdr_query_cell_t> texts;
};

// The `n` rows from `first` of every column but bytes into `tile`, one row
// every `stride` cells; `times` holds a tile's row times, decoded once when a
// column shows them.
void write_tile(std::span<const chunk_cell_column> columns, const query::bulk_chunk_view& c, const tile_sources& from,
                std::span<const std::int64_t> offsets_ns, std::size_t first, std::size_t n, zdr_query_cell_t* tile,
                zdr::timespec* times)
{
    using source = chunk_cell_column::source;
    namespace ser = serialization;
    const std::size_t stride = columns.size();
    bool timed = false;
    for (std::size_t j = 0; j < stride; ++j) {
        zdr_query_cell_t* out_cell = tile + j;
        switch (columns[j].from) {
        case source::row_time:
            if (!timed) {
                chunk_row_times(c.base_ms, offsets_ns.subspan(first, n), times);
                timed = true;
            }
            for (std::size_t r = 0; r < n; ++r, out_cell += stride) store_time(out_cell, times[r]);
            break;
        case source::doubles: {
            const std::uint8_t* v = from.values[j]->values + first * 8;
            for (std::size_t r = 0; r < n; ++r, out_cell += stride, v += 8) {
                const std::uint64_t bits = ser::load_le64(v);
                const bool none = is_null_value(std::bit_cast<double>(bits));
                store_cell(out_cell, none ? zdr_query_cell_none : zdr_query_cell_double, none ? 0 : bits, 0);
            }
            break;
        }
        case source::int64s: {
            const std::uint8_t* v = from.values[j]->values + first * 8;
            for (std::size_t r = 0; r < n; ++r, out_cell += stride, v += 8) {
                const std::uint64_t bits = ser::load_le64(v);
                const bool none = is_null_value(static_cast<std::int64_t>(bits));
                store_cell(out_cell, none ? zdr_query_cell_none : zdr_query_cell_int64, none ? 0 : bits, 0);
            }
            break;
        }
        case source::times: {
            const std::uint8_t* v = from.values[j]->values + first * 16;
            for (std::size_t r = 0; r < n; ++r, out_cell += stride, v += 16)
                store_time(out_cell, {static_cast<std::int64_t>(ser::load_le64(v)),
                                      static_cast<std::int64_t>(ser::load_le64(v + 8))});
            break;
        }
        case source::symbols: from.symbols[from.symbol_of[j] - 1].write(first, n, out_cell, stride); break;
        case source::text:
            for (std::size_t r = 0; r < n; ++r, out_cell += stride) copy_cell(out_cell, from.texts[j]);
            break;
        default: break;
        }
    }
}

} // namespace chunk_cells_detail

zdr_error_t chunk_cell_writer::write_rows(const query::bulk_chunk_view& c, zdr_query_cell_t* cells,
                                          std::int64_t* offsets, bool streamed, std::vector<std::size_t>& pending)
{
    using namespace chunk_cells_detail;
    using source = chunk_cell_column::source;
    const std::size_t rows = c.rows;
    const std::size_t stride = columns_.size();
    for (std::size_t r = 0; r < rows; ++r) offsets[r] = c.offset(r);
    const std::span<const std::int64_t> offsets_ns{offsets, rows};

    tile_sources from;
    from.values.assign(stride, nullptr);
    if (const zdr_error_t e = find_column_sources(columns_, c, from.values); e != zdr_e_ok) return e;

    // Bytes take the pool's lock: a column at a time, not a tile. Symbols
    // take it once per distinct code, texts once, here; their cells are
    // written with the tiles below, so that the block is written in one pass
    // (a column pass of its own brought every line of the block in once more).
    from.symbol_of.assign(stride, 0);
    for (std::size_t j = 0; j < stride; ++j) {
        if (columns_[j].from == source::bytes) write_bytes(*from.values[j], j, cells, rows);
        if (columns_[j].from == source::text) {
            if (from.texts.empty()) from.texts.assign(stride, none_cell());
            from.texts[j] = text_cell(j, rows);
        }
        if (columns_[j].from == source::symbols) {
            if (from.symbols.empty()) from.symbols.reserve(stride);
            if (!prepare_symbols(*from.values[j], j, rows, from.symbols.emplace_back())) pending.push_back(j);
            from.symbol_of[j] = from.symbols.size();
        }
    }

    // Every column but bytes, a tile of rows at a time. Staged tiles hold
    // every cell of their rows, so only where no column was written above.
    const bool staged = streamed && stride != 0 && staged_cells / stride >= min_staged_rows &&
                        std::none_of(columns_.begin(), columns_.end(),
                                     [](const chunk_cell_column& column) { return column.from == source::bytes; });
    const std::size_t tile_size = staged ? std::min(tile_rows, staged_cells / stride) : tile_rows;
    zdr_query_cell_t stage[staged_cells]; // left unwritten unless staged
    zdr::timespec times[tile_rows];
    // Past the call's deadline the rows stop being written: the time-out.
    network::deadline_check deadline;
    for (std::size_t first = 0; first < rows; first += tile_size) {
        const std::size_t n = std::min(tile_size, rows - first);
        if (deadline.passed(n)) return zdr_e_timeout;
        zdr_query_cell_t* const tile = staged ? stage : cells + first * stride;
        write_tile(columns_, c, from, offsets_ns, first, n, tile, times);
        if (staged) stream_cells(cells + first * stride, stage, n * stride);
    }
    if (staged) stream_fence();
    return zdr_e_ok;
}

zdr_error_t chunk_cell_writer::resolve_pending(std::vector<cell_chunk>& chunks)
{
    using namespace chunk_cells_detail;
    const std::size_t stride = columns_.size();
    // The raw codes of every pending column, by symbol table.
    std::map<std::string, boost::unordered_flat_map<std::int64_t, pooled_symbol>> wanted;
    for (const cell_chunk& c : chunks)
        for (const std::size_t j : c.pending_symbols) {
            auto& codes = wanted[columns_[j].symbol_table];
            const zdr_query_cell_t* cells = c.cells;
            for (std::size_t row = 0; row < c.rows; ++row) {
                const zdr_query_cell_t& cell = cells[row * stride + j];
                if (cell.type == zdr_query_cell_int64)
                    codes.try_emplace(static_cast<std::int64_t>(cell.payload.words[0]));
            }
        }
    if (wanted.empty()) return zdr_e_ok;
    for (auto& [table, codes] : wanted) {
        client::symbol_table_handle sh = client::symbol_table_handle_init(h_, table);
        client::code_set missing;
        for (const auto& [code, text] : codes)
            if (!sh.find_symbol(code)) missing.insert(code);
        if (const zdr_error_t e = client::symbol_cache_resolve_codes(sh, missing); is_failure(e)) return e;
        std::lock_guard guard{pool_lock_};
        for (auto& [code, text] : codes) {
            const std::optional<std::string_view> symbol = sh.find_symbol(code);
            if (!symbol) {
                log::detail::log_message(log::level::error, "could not resolve symbol code {} in symtable {}", code,
                                         table);
                continue;
            }
            const std::string_view bytes = client::without_terminator(*symbol);
            if (bytes.empty()) continue;
            // Counted per cell below.
            const payload_pool::interned copy = pool_.intern_counted(bytes.data(), bytes.size());
            --*copy.uses;
            text = {copy.data, bytes.size(), copy.uses, 0};
        }
    }
    for (cell_chunk& c : chunks)
        for (const std::size_t j : c.pending_symbols) {
            auto& codes = wanted[columns_[j].symbol_table];
            zdr_query_cell_t* cells = c.cells;
            for (std::size_t row = 0; row < c.rows; ++row) {
                zdr_query_cell_t& cell = cells[row * stride + j];
                if (cell.type != zdr_query_cell_int64) continue;
                const pooled_symbol& text = codes.find(static_cast<std::int64_t>(cell.payload.words[0]))->second;
                if (text.data == nullptr) {
                    cell = none_cell();
                    continue;
                }
                ++*text.uses;
                cell = typed_cell(zdr_query_cell_string, pointer_word(text.data), text.size);
            }
            c.pending_symbols.clear();
        }
    return zdr_e_ok;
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
    const auto first_time = [](const cell_chunk* c) { return query::row_time(c->base_ms, c->offsets_ns.front()); };
    const auto last_time = [](const cell_chunk* c) { return query::row_time(c->base_ms, c->offsets_ns.back()); };
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const cell_chunk* a, const cell_chunk* b) { return first_time(a) < first_time(b); });
    bool interleaved = false;
    for (std::size_t k = 1; k < ordered.size() && !interleaved; ++k)
        interleaved = first_time(ordered[k]) < last_time(ordered[k - 1]);

    const std::size_t stride = columns_.size();
    row_pointers rows;
    rows.reserve(out.rows.size() + total);
    rows.insert(rows.end(), out.rows.begin(), out.rows.end());
    const std::size_t first_row = rows.size();
    for (cell_chunk* c : ordered) {
        zdr_query_cell_t* cells = c->cells;
        for (std::size_t row = 0; row < c->rows; ++row) rows.push_back(cells + row * stride);
    }
    if (interleaved) {
        // Each row's place after a stable sort by time.
        std::vector<zdr::timespec> times(total);
        std::size_t at = 0;
        for (const cell_chunk* c : ordered) {
            chunk_row_times(c->base_ms, c->offsets_ns, times.data() + at);
            at += c->rows;
        }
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
