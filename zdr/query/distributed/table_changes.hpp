// DELETE's and UPDATE's requests to every node of the ring for one table.
//
// The request is encoded once and one copy goes to every node (each node acts
// on the shards it holds); a node's reply lists the entries it changed, each
// as a byte run (its name) and a varint count, and the counts are added into
// the change's total. The bodies by kind:
//
//   erase_ranges      139 /2  table block; ranges
//   erase_where       137 /5  table block; ranges; condition; symbol map
//   erase_duplicates  142 /2  table block; ranges; key columns; condition
//   update            138 /6  table block; ranges; condition; symbol map;
//                             assignments (column number, value)
//   erase_columns     149 /2  table block; the column numbers
//
// A node's error ends the change with that error; nothing is sent again.
//
// Inside a client transaction the requests carry its identifier and go to
// the nodes of its ring snapshot; the nodes stage the change, and every
// entry a reply names with a non-zero count becomes a participant of the
// transaction, committed or rolled back when it finishes.
#pragma once

#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/query/table_changes.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {
class transaction;
}

namespace zdr::query {

[[nodiscard]] zdr_error_t change_table_rows(client::handle& h, table_change& change,
                                            const chord::ring_vector* statement_ring);
[[nodiscard]] zdr_error_t change_table_rows(client::handle& h, table_change& change, client::transaction& tx);

} // namespace zdr::query
