// What the parts of one table read share (table_read.cpp: the requests and
// replies; table_read_prepare.cpp: the columns and symbol literals;
// table_read_results.cpp: the rows laid out and the result columns built).
// Private to those three files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/flat_set.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "zdr/client/push/fan_out.hpp"
#include "zdr/query/distributed/chunk_cells.hpp"
#include "zdr/query/distributed/kept_chunks.hpp"
#include "zdr/query/distributed/read_symbol_texts.hpp"
#include "zdr/query/table_reads.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {
class handle;
class symbol_codes_ahead;
} // namespace zdr::client

namespace zdr::chord {
struct chord_carrier_reply;
}

namespace zdr::query::table_read_detail {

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

// Preparation (table_read_prepare.cpp): the read's columns (the
// statement's listing, else the cluster's description), its output slots,
// and its condition copied with the symbol literals turned into codes.
[[nodiscard]] zdr_error_t prepare(client::handle& h, const table_read& read, prepared_read& p);
[[nodiscard]] zdr_error_t resolve_symbol_literals(client::handle& h, prepared_read& p);

// Results (table_read_results.cpp).
[[nodiscard]] std::shared_ptr<zdr::buffer> bytes_or_null(std::string_view bytes);
[[nodiscard]] row_layout lay_out_rows(const read_state& s, client::worker_threads workers);
[[nodiscard]] zdr_error_t build_results(client::handle& h, const std::vector<output_slot>& slots, const row_layout& l,
                                        std::vector<std::shared_ptr<timestamped_column>>& out,
                                        std::vector<std::shared_ptr<const void>>* owners,
                                        std::vector<read_symbol_codes>* codes);
[[nodiscard]] zdr_error_t sink_symbol_texts(client::handle& h, const read_state& s,
                                            std::vector<table_read_sink::symbol_texts>& out);

// Symbol tables taken whole (table_read_codes.cpp): before a read of many
// rows into cells, the small tables of its symbol columns; beside a read of
// few rows, into `out`, the very small ones of `tables` (none where no
// table qualifies).
void cache_small_symbol_tables(client::handle& h, const std::vector<chunk_cell_column>& columns);
void fetch_small_symbol_tables(client::handle& h, const boost::container::flat_set<std::string>& tables,
                               std::optional<client::symbol_codes_ahead>& out);
// Before the replies of a few-row round are folded (the calling thread's
// round reads every node's answer first): the codes their symbol columns
// meet that the handle has not cached, asked ahead into `out` under the
// version the statement noted for each table (symbol_cache_take_noted), so
// that the lookups after the read find them cached. A table without a
// noted version is left to those lookups, and so is a reply this cannot
// read (its fold refuses it). `reads` as the round's dispatch holds them.
void ask_met_codes_ahead(client::handle& h, std::span<read_state* const> reads,
                         std::span<const std::vector<chord::chord_carrier_reply>* const> replies,
                         std::optional<client::symbol_codes_ahead>& out);

} // namespace zdr::query::table_read_detail
