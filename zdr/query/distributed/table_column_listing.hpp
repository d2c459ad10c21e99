// The column descriptions of a statement's tables in one request round: one
// table-description request (117, the table name with its zero byte) per
// table, grouped by the node that owns the table, tagged with the table's
// position in the listing.
//
// Per reply, in order (the first failure ends the node's replies):
//   tag not a position of the listing  "Could not match reply message id
//                                      ({}) with a table.", kernel error 7
//   "entry not found" (kernel 1 or     tolerated: the node's remaining
//   persistence 1)                     replies are left; else "Could not find
//                                      table '{}'." and the reply's error
//   any other failure                  "Could not list columns of table
//                                      '{}'." and the reply's error
//   content                            the description in its four layouts
//                                      (zdr/client/requests/table_description.hpp);
//                                      "could not deserialize entry: {}" is
//                                      logged for one that does not decode
//   aggregated table, statement not    "The requested operation is not
//   one that reads them                supported on aggregated tables.",
//                                      client error 13
// A failed round adds "Could not list table columns." and returns the
// round's code (remote origin).
//
// Column names lose one trailing zero byte; of two columns of one name the
// first is kept. The pseudo-table "$as_tables" (AS_TABLES(FIND(...))
// sources) is not listed here yet: 0xf3000011.
#pragma once

#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/query/table_listing.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::query {

// Which columns of a description carry a symbol table: the symbol columns
// (with the name they carry, even an empty one), or every column that names
// a symbol table.
enum class column_symbol_tables : std::uint8_t { of_symbol_columns, when_named };

// A table's columns as a read names them, from its metadata: the columns of
// the aggregation part when `aggregated_columns` (the table must have one),
// else the table's own. Column names lose one trailing zero byte; of two
// columns of one name the first is kept. Shard size, ttl and kind are the
// metadata's.
[[nodiscard]] table_columns table_columns_of(const client::table_metadata& m, bool aggregated_columns,
                                             column_symbol_tables symbols);

[[nodiscard]] zdr_error_t list_table_columns(client::handle& h, table_column_listing& listing,
                                             const chord::ring_vector* statement_ring = nullptr);

} // namespace zdr::query
