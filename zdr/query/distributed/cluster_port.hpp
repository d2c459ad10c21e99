// The query engine's cluster operations over a client handle.
//
//   ensure_statement_transaction  the statement's ring snapshot with a
//                      transaction token (a timestamp from the node after
//                      the zero identifier) and a client transaction over
//                      it, made once; every read below made after it goes
//                      to the nodes of that snapshot (a read made without
//                      it takes the handle's current view, and a read that
//                      has nothing to send asks nothing)
//   start_statement_transaction, settle_statement_transaction  the same in
//                      two halves: the timestamp request written at start,
//                      its reply read at settle (a statement that ends
//                      unsettled drops the request's connection)
//   create_table       table creation request to the table's node (direct)
//   begin_transaction  a transaction token with a fresh ring snapshot and a
//                      transaction identifier, and a client transaction over
//                      it; creations and tag attachments made through it
//                      commit together when it finishes with 0
//                      (cluster_transaction.hpp)
//   list_table_columns the statement's tables described in one round
//                      (zdr/query/distributed/table_column_listing.hpp)
//   estimate_tables_range  time span and shard starts of the tables
//                      (zdr/query/distributed/table_range_estimate.hpp)
//   read_table         one table's rows from every node
//   read_tables        several tables' rows, packed per node
//                      (zdr/query/distributed/table_read.hpp)
//   resolve_lookback   LOOKBACK values (zdr/query/distributed/lookback.hpp)
//   fetch_column_aggregates  cluster-side aggregates of one column
//   aggregate_tables   a SELECT's aggregates computed by the nodes
//                      (zdr/query/distributed/aggregated_select.hpp)
//   open_bulk_read     one table's rows in batches through a bulk reader
//                      (bulk_stream.hpp over zdr/query/distributed/bulk_reader.hpp)
//   parquet_compression  the handle's Parquet codec and level
//   read_entries       entries by name, one grouped request
//                      (entry_values.hpp)
//   find_entries       a FIND request resolved over the statement's ring
//                      (zdr/query/distributed/find_resolution.hpp)
//   read_entry_values  single-value entries by name, one grouped request
//                      (entry_values.hpp)
//   change_tags, get_tags  the client's tag operations, each in a
//                      transaction of its own
//   describe_table .. check_timestamped_table  the table statements'
//                      operations (table_statements.cpp)
//   users, maintenance the user and maintenance ports (user_port.hpp,
//                      maintenance_port.hpp)
//
// Lives for one query, on the query's thread.
#pragma once

#include <memory>

#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/distributed/statement_ring.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::query {

class client_cluster_operations final : public cluster_operations {
public:
    explicit client_cluster_operations(client::handle& handle) noexcept;
    ~client_cluster_operations() override;
    client_cluster_operations(const client_cluster_operations&) = delete;
    client_cluster_operations& operator=(const client_cluster_operations&) = delete;

    [[nodiscard]] zdr_error_t ensure_statement_transaction() override;
    [[nodiscard]] zdr_error_t start_statement_transaction() override;
    [[nodiscard]] zdr_error_t settle_statement_transaction() override;

    [[nodiscard]] zdr_error_t create_table(const table_creation& creation) override;
    [[nodiscard]] zdr_error_t begin_transaction(std::unique_ptr<cluster_transaction>& out) override;
    [[nodiscard]] zdr_error_t list_table_columns(table_column_listing& listing) override;
    [[nodiscard]] zdr_error_t estimate_tables_range(const std::vector<listed_table>& tables,
                                                    table_range_map& ranges) override;
    [[nodiscard]] zdr_error_t read_table(table_read& read) override;
    [[nodiscard]] zdr_error_t read_tables(std::span<table_read* const> reads) override;
    [[nodiscard]] zdr_error_t resolve_lookback(const lookback_request& request, lookback_values& values) override;
    [[nodiscard]] zdr_error_t fetch_column_aggregates(column_aggregates& request) override;
    [[nodiscard]] zdr_error_t aggregate_tables(aggregated_read& read, std::vector<std::string>& messages) override;
    [[nodiscard]] zdr_error_t read_entries(std::span<const std::string> names,
                                           std::vector<entry_content>& out) override;
    [[nodiscard]] zdr_error_t find_entries(const find_request& request, std::span<const std::string> tables,
                                           find_result& out, std::vector<std::string>& messages) override;
    [[nodiscard]] zdr_error_t change_tags(const named_id& entry, std::span<const named_id> tags, bool attach) override;
    [[nodiscard]] zdr_error_t get_tags(const named_id& entry, std::vector<std::string>& out) override;
    [[nodiscard]] zdr_error_t read_entry_values(std::span<const found_entry> entries,
                                                std::vector<entry_value>& out) override;
    [[nodiscard]] zdr_error_t open_bulk_read(const bulk_read_request& request,
                                             std::unique_ptr<bulk_read_stream>& out) override;
    [[nodiscard]] std::pair<std::int32_t, std::int32_t> parquet_compression() override;
    [[nodiscard]] std::optional<std::string> api_version() override;

    // Table statements (table_statements.cpp).
    [[nodiscard]] zdr_error_t describe_table(const named_id& table, described_table& out) override;
    [[nodiscard]] zdr_error_t list_tables(std::int64_t max_count, std::vector<std::string>& names) override;
    [[nodiscard]] zdr_error_t drop_table(const named_id& table) override;
    void forget_table(const named_id& table) override;
    [[nodiscard]] zdr_error_t push_rows(const row_push& push) override;
    [[nodiscard]] zdr_error_t change_rows(table_change& change) override;
    [[nodiscard]] zdr_error_t put_entry(const named_id& entry, std::int8_t entry_type,
                                        const ast::literal_value& value) override;
    [[nodiscard]] zdr_error_t nuke_bucket(const named_id& bucket) override;
    [[nodiscard]] zdr_error_t check_timestamped_table(const named_id& table) override;
    [[nodiscard]] std::optional<std::string> server_status() override;
    [[nodiscard]] user_cluster_operations* users() override;
    [[nodiscard]] maintenance_operations* maintenance() override;
    // Over the handle's event-loop threads and the calling thread.
    void run_jobs(std::size_t count, const std::function<void(std::size_t)>& job) override;
    [[nodiscard]] std::size_t client_max_parallelism() override;

private:
    struct statement_state;

    // The statement's snapshot once prepared; null before (a read then
    // takes the handle's current view of the ring).
    [[nodiscard]] const chord::ring_vector* statement_ring() const noexcept;

    client::handle& handle_;
    std::unique_ptr<statement_state> statement_;
    std::unique_ptr<user_cluster_operations> users_;
    std::unique_ptr<maintenance_operations> maintenance_;
};

} // namespace zdr::query
