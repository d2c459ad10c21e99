// One read of one table's rows over every node of the ring (request 151).
//
// Preparation: the table's description is the statement's listing when the
// read carries it (`described`), else read past the cache; every asked
// column but "$timestamp" must be one of its columns ("column {} is not found
// in table {}" logged, 0xb1000039). The condition is copied (the caller's
// tree and every other holder of its nodes are left alone), then:
//   symbol literals  a string, or an IN set of strings, compared with a
//                    symbol column of the table becomes its code (an int64)
//                    or the set of its codes: the nodes compare codes. A
//                    symbol the symbol table lacks matches no row (alone it
//                    becomes -1, in a set it is left out; logged "could not
//                    resolve symbol {} for symbol table {} used in table
//                    {}"); so do the texts of a symbol table the cluster
//                    does not hold (never written, or dropped), logged at
//                    error level as "could not resolve symbol table {} used
//                    in table {}"; another kind of literal there: "expected
//                    symbol literal (string) at {} in where clause for table
//                    {}", 0xc2000018.
//   time ranges      normalised; every comparison of the plain `$timestamp`
//                    with a timestamp literal reached through ANDs from the
//                    root (either side; =, <, <=, >, >=) narrows every range
//                    and becomes true in the sent condition. Anything under
//                    OR or NOT, and `$timestamp` under AT TIME ZONE, stays
//                    in the condition (the nodes evaluate it). A read whose
//                    ranges are all empty sends nothing.
//
// Request (one per node, 151, format byte 2): table block (name, columns in
// index order, shard size, ttl, 1); ranges; the read's descending byte and
// row limit (0 and 0 unless the read sets them);
// conditions true and the read's condition; no restriction (21, column
// (255, 0, none)); no restricted columns; the asked columns' indexes
// (ascending, each once); no symbol map.
//
// Several reads go out together (read_tables): they are cut into select
// batches (select_batches.hpp), each batch one request per node carrying one
// carrier request per read it holds, tagged with the read's position; every
// batch is in flight at once. A node's replies go to the reads their tags
// name; a tag beyond the reads ("policy index out of range: {}/{}") fails
// the read with 0xf3000048. A single read takes every reply.
//
// Reply: varint point count, then the chunk list of the ranged read
// (zdr/query/distributed/table_readers.hpp, read_bulk_chunks): per chunk a
// base time (ms), the row offsets (ns) and the columns by index. Chunks are
// merged by inserting each as one block at the place of its first row, which
// keeps the row times ascending (a chunk's rows are ascending and chunks of
// different shards do not interleave). A chunk whose offsets decrease ("got
// unsorted time offsets in the bucket for table {}") or a reply that does not
// decode ("could not deserialize entry: {}"), or a chunk without an asked
// column or with one of another kind, fails the read with 0xa3000031. Chunks
// of one shard from two nodes may interleave: the rows are then put in time
// order at the end.
//
// Symbol codes are turned into their strings once per distinct code; the
// null code reads back as a null, a code the cluster does not know as a null
// after "could not resolve symbol code {} in symtable {}".
//
// A read given a sink (table_read_sink) builds no result columns either:
// each reply's chunks go to the sink as views into the reply's bytes, under
// the read's lock, and the texts of the symbol codes they held once every
// reply is in. A sink that takes chunks concurrently is given them as each
// reply is checked instead, outside the lock, a large reply's chunks spread
// over the event loop's spare threads.
//
// A read given result cells (table_read_cells) builds no result columns:
// each reply's chunks are written as cells on the thread that decoded the
// reply, and the rows laid out in the same order once every reply is in
// (chunk_cells.hpp).
#pragma once

#include <span>

#include "zdr/query/common/time_range_pushdown.hpp"
#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/query/table_reads.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::query {

[[nodiscard]] zdr_error_t read_table(client::handle& h, table_read& read,
                                     const chord::ring_vector* statement_ring = nullptr);
// The reads of one statement, packed into select batches; the first failure
// ends them all.
[[nodiscard]] zdr_error_t read_tables(client::handle& h, std::span<table_read* const> reads,
                                      const chord::ring_vector* statement_ring = nullptr);

// A table's columns as a read names them, from the cluster's description
// (the aggregation part's columns for an aggregated table).
[[nodiscard]] zdr_error_t describe_table_columns(client::handle& h, const std::string& table, table_columns& out);

// The literals of `where` compared with (or listed IN for) a symbol column of
// `table` turned into that column's codes, as every read sends them: a text
// no symbol has becomes -1 (an IN list leaves it out). `columns` are the
// table's, by name.
[[nodiscard]] zdr_error_t resolve_symbol_literals(client::handle& h, const std::string& table,
                                                  const table_columns& columns, conditional_expression& where);

} // namespace zdr::query
