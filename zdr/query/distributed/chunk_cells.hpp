// A table read's rows written straight from the reply chunks (read as views
// into the reply's bytes) into the cells of a result table (table_reads.hpp,
// table_read_cells), without result columns in between.
//
// The chunks of a reply share one cell block, written on the thread that
// received the reply, so the replies of several nodes are written at once;
// a large reply is written in ranges of rows by that thread and the loop
// threads it can spare, its cells streamed past the caches.
// The cells follow the result assembly's rules (result_assembly.hpp):
//   row time, timestamp   seconds and nanoseconds; the null time is none
//   double                the value; NaN is none
//   int64                 the value; the smallest int64 is none
//   blob, string          the pooled copy of the bytes; empty is none
//   symbol                the pooled copy of the symbol's text; the null
//                         code, and a code the cluster does not know
//                         (logged once per code), are none
//   text                  one pooled copy of the column's text in every
//                         row ("$table"); an empty text is none
// Every pooled copy counts one use per cell that shows it, as if the cells
// were interned one by one.
//
// A symbol code the handle's symbol cache does not hold yet cannot be asked
// of the cluster from a receive thread: that chunk's column keeps the raw
// codes (as int64 cells), with the distinct codes the writer counted, and
// chunk_cell_writer::finish resolves them on the calling thread (the first
// read of a process meets every code so, unless the read took its small
// symbol table whole before it went out: table_read.cpp). The cells are then
// rewritten by the loop threads beside the calling thread, each range of
// rows from its own table of cells by code.
//
// A reply's row offsets are checked (ascending within each chunk: "got
// unsorted time offsets in the bucket for table {}" fails the reply) as the
// rows are written, by the threads that write them.
//
// Rows: the chunks ordered by their first row (stable, in arrival order),
// which is the whole order when chunks do not interleave; where they do
// (chunks of one shard from two nodes), a stable sort of the rows by time,
// the times read from the rows' row-time cells, or, where the cells show no
// row time, from the offsets kept for that (only then: an array of a row's
// offset each is as large as the result's row pointers).
// The row pointers are written by the loop threads beside the calling
// thread when the result is large.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zdr/query/distributed/read_consumers.hpp"
#include "zdr/query/distributed/symbol_codes.hpp"
#include "zdr/query/distributed/table_readers.hpp"
#include "zdr/query/result/query_result.hpp"
#include "zdr/serialization/reader.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::query {

namespace chunk_cells_detail {
struct symbol_fill;
}

// The times of a chunk's rows: base (ms) plus offset (ns), formed in 64 bits
// where that fits (every time between the years 1678 and 2262), else row by
// row in 128 bits.
void chunk_row_times(std::int64_t base_ms, std::span<const std::int64_t> offsets_ns, zdr::timespec* out) noexcept;

// What one output column shows of a chunk's rows.
struct chunk_cell_column {
    enum class source : std::uint8_t { row_time, doubles, int64s, times, bytes, symbols, text };
    source from = source::row_time;
    std::int32_t cell_type = zdr_query_cell_none; // blob or string, for bytes
    std::uint64_t index = 0;                      // the column index in the chunks; not for row_time, text
    std::string symbol_table;                     // for symbols
    std::string text;                             // for text
};

// One chunk's rows as cells.
// The row offsets of the chunks of one reply, in one array for the reply,
// left unwritten until the chunks fill it: a large one from the result's
// array memory (kept mappings, whose pages are there already), a smaller
// one from the scalable allocator (which keeps such blocks for the next
// without giving them back to the system and taking them again).
class offset_array {
public:
    offset_array() noexcept = default;
    explicit offset_array(std::size_t n) : values_{allocate(n)}, count_{n} {}
    offset_array(offset_array&& other) noexcept
        : values_{std::exchange(other.values_, nullptr)}, count_{std::exchange(other.count_, 0)}
    {}
    offset_array& operator=(offset_array&& other) noexcept
    {
        if (this != &other) {
            release();
            values_ = std::exchange(other.values_, nullptr);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }
    ~offset_array() { release(); }
    [[nodiscard]] std::int64_t* data() noexcept { return values_; }
    void release() noexcept;

private:
    [[nodiscard]] static std::int64_t* allocate(std::size_t n);

    std::int64_t* values_ = nullptr;
    std::size_t count_ = 0;
};

// Rows [first, first + rows) of a chunk whose cells in output column
// `column` hold raw symbol codes, and those rows' distinct codes with the
// cells of each.
struct pending_symbol_rows {
    std::size_t column = 0;
    std::size_t first = 0;
    std::size_t rows = 0;
    chunk_cells_detail::symbol_codes codes;
};

struct cell_chunk {
    // The rows' cells, `rows` times the column count. The chunks of one
    // reply share one block, held by the first of them (the others' block
    // is empty): one allocation sized for the reply instead of one a chunk.
    zdr_query_cell_t* cells = nullptr;
    cell_block block;
    std::size_t rows = 0;
    // The chunk's row times: base (ms) and the offsets (ns) of its first and
    // last rows (ascending between). Where the cells show no row time, every
    // row's offset, in the array held by the reply's first chunk like the
    // cells, until the rows are laid out; else empty.
    std::int64_t base_ms = 0;
    std::int64_t first_ns = 0;
    std::int64_t last_ns = 0;
    std::span<const std::int64_t> offsets_ns;
    offset_array offsets;
    // The rows whose cells still hold raw symbol codes (int64 cells).
    std::vector<pending_symbol_rows> pending_symbols;
};

// The cells of one read, shared by the threads that write its chunks.
class chunk_cell_writer {
public:
    // `columns` per output column; the payloads are pooled in `pool`, which
    // must outlive the writer and is touched only under the writer's lock
    // until finish(). `table` names the read's table in the log.
    chunk_cell_writer(client::handle& h, std::vector<chunk_cell_column> columns, payload_pool& pool,
                      std::string table = {});

    // The chunks of one reply, written straight from the reply's bytes into
    // one block sized for all their rows; empty chunks are left out.
    // Checked as they are written: offsets ascending in each chunk, every
    // column present in its kind (one value per row: the reply's read
    // checked that); either failure is zdr_e_invalid_reply.
    // Any thread; replies of one read may be written at the same time. Past
    // the call's deadline (the thread's, or the one its work was handed
    // with: network/call_deadline.hpp) the rows stop being written:
    // 0xd200000a.
    [[nodiscard]] zdr_error_t write_reply(std::span<const query::bulk_chunk_view> chunks, std::vector<cell_chunk>& out);

    // On the calling thread, once every chunk is written: resolves the
    // pending symbol codes, then lays the chunks' rows out in time order
    // into `out` (its blocks and row pointers; the pool is already there).
    // Chunks that interleave are sorted by time: past the call's deadline
    // the sort throws the time-out (zdr::api_exception).
    [[nodiscard]] zdr_error_t finish(std::vector<cell_chunk>& chunks, query_result& out);

    [[nodiscard]] std::size_t column_count() const noexcept { return columns_.size(); }

private:
    void write_bytes(const query::bulk_chunk_view::column& values, std::size_t column, zdr_query_cell_t* cells,
                     std::size_t rows);
    // The cells a symbol column's codes show, each distinct code resolved
    // once; the cells themselves are written a tile at a time with the
    // other columns. False when a code was not cached: the cells then hold
    // the raw codes.
    bool prepare_symbols(const query::bulk_chunk_view::column& codes, std::size_t column, std::size_t rows,
                         chunk_cells_detail::symbol_fill& fill);
    // The cell a text column shows in each of `rows` rows, pooled once.
    [[nodiscard]] zdr_query_cell_t text_cell(std::size_t column, std::size_t rows);
    [[nodiscard]] zdr_error_t resolve_pending(std::vector<cell_chunk>& chunks);
    // The rows of `c` into given cells, and their offsets into `offsets`
    // unless null (room for its rows); `before` the offset of the row before
    // c's first when c is a part of a chunk, which c's first may not precede.
    // `streamed` for the cells of a large reply, which bypass the caches.
    // The output columns left with raw symbol codes are added to `pending`
    // (rows counted from the first of `c`).
    [[nodiscard]] zdr_error_t write_rows(const query::bulk_chunk_view& c, zdr_query_cell_t* cells,
                                         std::int64_t* offsets, const std::int64_t* before, bool streamed,
                                         std::vector<pending_symbol_rows>& pending);
    // The row pointers of the chunks, in the order of `ordered`, into
    // rows[0 .. total).
    void point_rows(std::span<cell_chunk* const> ordered, std::size_t total, zdr_query_cell_t** rows);
    // Each row's time, in the order of `ordered`.
    void row_times(std::span<cell_chunk* const> ordered, zdr::timespec* out) const;

    client::handle& h_;
    std::vector<chunk_cell_column> columns_;
    std::string table_;
    // The first output column showing the row time, or none: the offsets of
    // every row are then kept for the order (finish).
    std::size_t time_column_;
    std::mutex pool_lock_;
    payload_pool& pool_;
};

} // namespace zdr::query
