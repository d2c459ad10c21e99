#include "zdr/query/distributed/chunk_cells.hpp"
#include "zdr/query/distributed/symbol_codes.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/serialization/null_values.hpp"

namespace zdr::query {

namespace chunk_cells_detail {

// Rows are written a tile at a time, every column of the tile in turn: the
// tile's cells stay in the first-level cache while its columns are written,
// and each column's loop stays a tight loop of one kind.
constexpr std::size_t tile_rows = 256;

// The staging area's cells (24 KiB); a tile is as many rows as fit, and at
// least this many rows a tile or the cells are written in place.
constexpr std::size_t staged_cells = 1024;
constexpr std::size_t min_staged_rows = 16;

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
// every `stride` cells; `offsets_ns` are the tile's row offsets, `times`
// holds its row times, decoded once when a column shows them.
void write_tile(std::span<const chunk_cell_column> columns, const query::bulk_chunk_view& c, const tile_sources& from,
                const std::int64_t* offsets_ns, std::size_t first, std::size_t n, zdr_query_cell_t* tile,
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
                chunk_row_times(c.base_ms, {offsets_ns, n}, times);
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

// The offsets of rows [first, first + n) of `c` into `out`; false when one
// is below the one before it (`last` on entry, the last row's on return).
bool load_tile_offsets(const query::bulk_chunk_view& c, std::size_t first, std::size_t n, std::int64_t* out,
                       std::int64_t& last) noexcept
{
    bool ascending = true;
    std::int64_t previous = last;
    for (std::size_t r = 0; r < n; ++r) {
        const std::int64_t offset = c.offset(first + r);
        ascending &= offset >= previous;
        previous = offset;
        out[r] = offset;
    }
    last = previous;
    return ascending;
}

// Every column of `c` but bytes into `cells`, a tile of rows at a time, and
// the rows' offsets into `offsets` (when kept); `before` (when given) is the
// offset of the row before the first. A time-out past the call's deadline;
// an invalid reply when an offset is below the one before it.
static zdr_error_t write_tiles(std::span<const chunk_cell_column> columns, const query::bulk_chunk_view& c,
                               const tile_sources& from, zdr_query_cell_t* cells, std::int64_t* offsets,
                               const std::int64_t* before, bool streamed, const std::string& table)
{
    using source = chunk_cell_column::source;
    const std::size_t rows = c.rows;
    const std::size_t stride = columns.size();
    // Staged tiles hold every cell of their rows, so only where no column
    // was written before the tiles (bytes).
    const bool staged = streamed && stride != 0 && staged_cells / stride >= min_staged_rows &&
                        std::none_of(columns.begin(), columns.end(),
                                     [](const chunk_cell_column& column) { return column.from == source::bytes; });
    const std::size_t tile_size = staged ? std::min(tile_rows, staged_cells / stride) : tile_rows;
    zdr_query_cell_t stage[staged_cells]; // left unwritten unless staged
    zdr::timespec times[tile_rows];
    std::int64_t tile_offsets[tile_rows];
    std::int64_t last = before != nullptr ? *before : std::numeric_limits<std::int64_t>::min();
    // Past the call's deadline the rows stop being written: the time-out.
    network::deadline_check deadline;
    for (std::size_t first = 0; first < rows; first += tile_size) {
        const std::size_t n = std::min(tile_size, rows - first);
        if (deadline.passed(n)) return zdr_e_timeout;
        if (!load_tile_offsets(c, first, n, tile_offsets, last)) {
            if (staged) stream_fence();
            log::detail::log_message(log::level::error, "got unsorted time offsets in the bucket for table {}", table);
            return zdr_e_invalid_reply;
        }
        if (offsets != nullptr) std::memcpy(offsets + first, tile_offsets, n * sizeof(std::int64_t));
        zdr_query_cell_t* const tile = staged ? stage : cells + first * stride;
        write_tile(columns, c, from, tile_offsets, first, n, tile, times);
        if (staged) stream_cells(cells + first * stride, stage, n * stride);
    }
    if (staged) stream_fence();
    return zdr_e_ok;
}

} // namespace chunk_cells_detail

zdr_error_t chunk_cell_writer::write_rows(const query::bulk_chunk_view& c, zdr_query_cell_t* cells,
                                          std::int64_t* offsets, const std::int64_t* before, bool streamed,
                                          std::vector<pending_symbol_rows>& pending)
{
    using namespace chunk_cells_detail;
    using source = chunk_cell_column::source;
    const std::size_t rows = c.rows;
    const std::size_t stride = columns_.size();

    tile_sources from;
    from.values.assign(stride, nullptr);
    if (const zdr_error_t e = find_column_sources(columns_, c, from.values); e != zdr_e_ok) return e;

    // Bytes take the pool's lock: a column at a time, not a tile. Symbols
    // take it once per distinct code, texts once, here; their cells are
    // written with the tiles below, so that the block is written in one pass
    // (a column pass of its own brought every line of the block in once more).
    from.symbol_of.assign(stride, 0);
    std::vector<std::size_t> raw_codes; // the symbol columns left with raw codes
    for (std::size_t j = 0; j < stride; ++j) {
        if (columns_[j].from == source::bytes) write_bytes(*from.values[j], j, cells, rows);
        if (columns_[j].from == source::text) {
            if (from.texts.empty()) from.texts.assign(stride, none_cell());
            from.texts[j] = text_cell(j, rows);
        }
        if (columns_[j].from == source::symbols) {
            if (from.symbols.empty()) from.symbols.reserve(stride);
            if (!prepare_symbols(*from.values[j], j, rows, from.symbols.emplace_back())) raw_codes.push_back(j);
            from.symbol_of[j] = from.symbols.size();
        }
    }

    // Every column but bytes, a tile of rows at a time.
    if (const zdr_error_t e = write_tiles(columns_, c, from, cells, offsets, before, streamed, table_); e != zdr_e_ok)
        return e;
    // The codes counted above go with the rows, for their resolution.
    for (const std::size_t j : raw_codes)
        pending.push_back({j, 0, rows, std::move(from.symbols[from.symbol_of[j] - 1].codes)});
    return zdr_e_ok;
}

} // namespace zdr::query
