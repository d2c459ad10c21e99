// The query engine's cluster operations over a client handle.
//
//   create_table       table creation request to the table's node (direct)
//   begin_transaction  a transaction token with a fresh ring snapshot and a
//                      transaction identifier, and a client transaction over
//                      it; creations and tag attachments made through it
//                      commit together when it finishes with 0
//
// Lives for one query, on the query's thread.
#pragma once

#include "zdr/query/cluster_operations.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::query {

class client_cluster_operations final : public cluster_operations {
public:
    explicit client_cluster_operations(client::handle& handle) noexcept : handle_{handle} {}

    [[nodiscard]] zdr_error_t create_table(const table_creation& creation) override;
    [[nodiscard]] zdr_error_t begin_transaction(std::unique_ptr<cluster_transaction>& out) override;

private:
    client::handle& handle_;
};

} // namespace zdr::query
