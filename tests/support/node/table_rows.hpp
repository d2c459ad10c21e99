// The rows one node double holds of a table, whatever stored them, for the
// read operations; and the count of reads per shard, so that a test can show
// which shards a read reached.
//
// Rows come from two places: the table's record in the table_store (tests
// and the table-wide changes put rows there) and the shard buckets that batch
// pushes filled (ops_push.hpp: committed rows only). Both are laid out by
// the columns of a table description (the one a read request carries):
// cell i of a row is the value of that description's column i, found by
// column index; a stored value of another kind than the column's type, or a
// column the row does not have, is null.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/node/table_store.hpp"

namespace zdr::test::node {

class body_writer;
class node_core;

// Writes one column's values of the rows as a read reply carries them: the
// value kind byte (0 texts, 1 doubles, 2 int64 and symbol codes, 3 times),
// the count, then each row's value; a missing cell or one of another kind is
// the column's null (empty text, NaN, smallest int64, the null time).
void write_column_values(body_writer& w, std::uint8_t type, std::size_t position,
                         const std::vector<const table_row*>& rows);

// The rows by shard start (ms since the epoch), each shard's rows in time
// order (rows of equal time in stored order).
[[nodiscard]] std::map<std::int64_t, std::vector<table_row>> rows_of(node_core& node, const table& layout);

// The rows by shard start as rows_of lays them out, kept between reads: a
// read of the same layout gets the same rows until the table's record or
// one of its buckets changes. The rows are shared and never changed.
using shard_rows = std::map<std::int64_t, std::vector<table_row>>;
[[nodiscard]] std::shared_ptr<const shard_rows> stored_rows(node_core& node, const table& layout);

// One shard's rows (as stored_rows lays them out) encoded column by column
// the way a read reply carries them, so that a read of consecutive rows
// copies byte runs instead of encoding cell by cell.
struct shard_runs {
    // Each row's offset from the shard start in ns, 8 bytes each; empty
    // with `offsets_fit` false when some row's offset does not fit 64 bits.
    std::vector<std::uint8_t> offsets;
    bool offsets_fit = true;
    // Per layout position: the value kind byte, the values as
    // write_column_values writes them after its kind and count, and where
    // each row's value begins (`width` bytes a row for the fixed-size kinds,
    // else `starts`, one per row and one past the last).
    struct column {
        std::uint8_t kind = 0;
        std::size_t width = 0;
        std::vector<std::uint8_t> values;
        std::vector<std::size_t> starts;
        [[nodiscard]] std::size_t begin_of(std::size_t row) const noexcept
        {
            return width != 0 ? row * width : starts[row];
        }
    };
    std::vector<column> columns;
};
using shard_run_map = std::map<std::int64_t, shard_runs>;

// The rows by shard start and their runs, kept together: the runs are made
// at the first read that wants them after the rows were laid out.
struct stored_shards {
    std::shared_ptr<const shard_rows> rows;
    std::shared_ptr<const shard_run_map> runs;
};
[[nodiscard]] stored_shards stored_rows_and_runs(node_core& node, const table& layout);

// The value kind byte a read reply gives a column type.
[[nodiscard]] std::uint8_t value_kind(std::uint8_t type) noexcept;

// The shard starts (ms) of the table's rows on this node, ascending.
[[nodiscard]] std::vector<std::int64_t> shard_starts_of(node_core& node, std::string_view table);

// Read requests of the table that reached each shard of this node (a shard
// holding rows whose span overlaps the request's time ranges), since the
// start or the last reset.
void count_shard_read(node_core& node, std::string_view table, std::int64_t shard_start);
// The same for several shards at once (one look-up of the table).
void count_shard_reads(node_core& node, std::string_view table, std::span<const std::int64_t> shard_starts);
[[nodiscard]] std::map<std::int64_t, std::uint64_t> shard_reads(node_core& node, std::string_view table);
void reset_shard_reads(node_core& node);

// The time ranges of every table read request (151) of the table that this
// node answered, one list per request in arrival order, since the start or
// the last reset_shard_reads. A range is {{begin s, ns}, {end s, ns}}.
using read_range = std::pair<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>>;
void record_read_request(node_core& node, std::string_view table, std::vector<read_range> ranges);
[[nodiscard]] std::vector<std::vector<read_range>> read_requests(node_core& node, std::string_view table);

} // namespace zdr::test::node
