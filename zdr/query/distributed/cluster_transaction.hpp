// Table creation for the port, on the ring or inside a client transaction.
//
//   create_cluster_table      the creation request to the table's node
//                             (direct), an aggregated table's definition
//                             with it
//   begin_cluster_transaction a transaction token with a fresh ring
//                             snapshot and a transaction identifier, and a
//                             client transaction over it; creations, tag
//                             attachments, column changes, TTL and row
//                             changes made through it commit together when
//                             it finishes with 0 (any other code rolls back)
#pragma once

#include <memory>

#include "zdr/query/cluster_operations.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::query {

[[nodiscard]] zdr_error_t create_cluster_table(client::handle& h, const table_creation& creation);
[[nodiscard]] zdr_error_t begin_cluster_transaction(client::handle& h, std::unique_ptr<cluster_transaction>& out);

} // namespace zdr::query
