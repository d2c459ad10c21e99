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

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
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

// One shard's rows as a read lays them out, column by column: the times
// as two int64 vectors and each column's values in the form a read reply
// carries them (value_kind), so that a read of consecutive rows copies byte
// runs instead of encoding cell by cell, and a scan reads one column's
// values one after the other.
struct shard_columns {
    std::vector<std::int64_t> seconds; // the rows' $timestamp, in time order
    std::vector<std::int64_t> nanoseconds;
    // Each row's offset from the shard start in ns, 8 bytes each; empty
    // with `offsets_fit` false when some row's offset does not fit 64 bits.
    std::vector<std::uint8_t> offsets;
    bool offsets_fit = true;
    // Per layout position: the value kind byte, the values as
    // write_column_values writes them after its kind and count, and where
    // each row's value begins (`width` bytes a row for the fixed-size kinds,
    // else `starts`, one per row and one past the last). A row without a
    // value of the column's type holds the column's null there (NaN, the
    // smallest int64, the null time, an empty text) and is marked in
    // `none` (empty when no row is).
    struct column {
        std::uint8_t type = 0;
        std::uint8_t kind = 0;
        std::size_t width = 0;
        std::vector<std::uint8_t> values;
        std::vector<std::size_t> starts;
        std::vector<std::uint8_t> none;
        // Of int64 values and symbol codes: the smallest and the largest
        // that is not null (low above high when every row is null).
        std::int64_t low = std::numeric_limits<std::int64_t>::max();
        std::int64_t high = std::numeric_limits<std::int64_t>::min();
        [[nodiscard]] std::size_t begin_of(std::size_t row) const noexcept
        {
            return width != 0 ? row * width : starts[row];
        }
        [[nodiscard]] bool is_none(std::size_t row) const noexcept { return !none.empty() && none[row] != 0; }
        [[nodiscard]] std::uint64_t word_at(std::size_t row, std::size_t word = 0) const noexcept
        {
            std::uint64_t v = 0;
            std::memcpy(&v, values.data() + row * width + word * 8, 8);
            if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
            return v;
        }
        [[nodiscard]] double double_at(std::size_t row) const noexcept { return std::bit_cast<double>(word_at(row)); }
        [[nodiscard]] std::int64_t int_at(std::size_t row) const noexcept
        {
            return static_cast<std::int64_t>(word_at(row));
        }
        [[nodiscard]] std::pair<std::int64_t, std::int64_t> time_at(std::size_t row) const noexcept
        {
            return {static_cast<std::int64_t>(word_at(row, 0)), static_cast<std::int64_t>(word_at(row, 1))};
        }
        [[nodiscard]] std::string_view text_at(std::size_t row) const noexcept;
        // Null by the rows' one rule: no value, NaN, the smallest int64, the
        // null time, an empty text.
        [[nodiscard]] bool null_at(std::size_t row) const noexcept;
        // The cell as a row holds it: none, or a value of the column's type.
        [[nodiscard]] table_cell cell(std::size_t row) const;
    };
    std::vector<column> columns;

    [[nodiscard]] std::size_t size() const noexcept { return seconds.size(); }
    [[nodiscard]] std::pair<std::int64_t, std::int64_t> time(std::size_t row) const noexcept
    {
        return {seconds[row], nanoseconds[row]};
    }
};

// The rows by shard start as rows_of lays them out (each shard column by
// column), kept between reads: a read of the same layout gets the same rows
// until the table's record or one of its buckets changes. The rows are
// shared and never changed.
using shard_rows = std::map<std::int64_t, shard_columns>;
[[nodiscard]] std::shared_ptr<const shard_rows> stored_rows(node_core& node, const table& layout);

// Writes the values of one laid-out column at rows `picked` as
// write_column_values does.
void write_column_values(body_writer& w, const shard_columns::column& column, std::span<const std::size_t> picked);

// One row of the laid-out rows or of a table's record, for the evaluation
// of conditions: its time and its cells by layout position.
class row_view {
public:
    row_view() = default;
    row_view(const table_row& row) noexcept : row_{&row} {}
    row_view(const shard_columns& shard, std::size_t i) noexcept : shard_{&shard}, i_{i} {}
    [[nodiscard]] std::pair<std::int64_t, std::int64_t> time() const noexcept
    {
        return row_ ? std::pair{row_->seconds, row_->nanoseconds} : shard_->time(i_);
    }
    // None past the row's cells.
    [[nodiscard]] table_cell cell(std::size_t position) const
    {
        if (row_) return position < row_->cells.size() ? row_->cells[position] : table_cell{};
        return position < shard_->columns.size() ? shard_->columns[position].cell(i_) : table_cell{};
    }
    [[nodiscard]] const shard_columns* shard() const noexcept { return shard_; }
    [[nodiscard]] std::size_t index() const noexcept { return i_; }

private:
    const table_row* row_ = nullptr;
    const shard_columns* shard_ = nullptr;
    std::size_t i_ = 0;
};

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
