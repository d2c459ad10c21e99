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
#include <string_view>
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
// read of the same layout gets the same rows until an entry or a table
// record of the node changes. The rows are shared and never changed.
using shard_rows = std::map<std::int64_t, std::vector<table_row>>;
[[nodiscard]] std::shared_ptr<const shard_rows> stored_rows(node_core& node, const table& layout);

// The shard starts (ms) of the table's rows on this node, ascending.
[[nodiscard]] std::vector<std::int64_t> shard_starts_of(node_core& node, std::string_view table);

// Read requests of the table that reached each shard of this node (a shard
// holding rows whose span overlaps the request's time ranges), since the
// start or the last reset.
void count_shard_read(node_core& node, std::string_view table, std::int64_t shard_start);
[[nodiscard]] std::map<std::int64_t, std::uint64_t> shard_reads(node_core& node, std::string_view table);
void reset_shard_reads(node_core& node);

} // namespace zdr::test::node
