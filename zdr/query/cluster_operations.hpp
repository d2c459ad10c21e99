// The query engine's port to the cluster: what the statement executors ask
// of it, as one interface.
//
// Statement executors reach the cluster only through this port. Its adapter
// over a client handle lives with the C API (zdr/api/client_cluster_operations.hpp,
// built by zdr/api/run_query.cpp); tests give the engine one of their own and
// run statements without a cluster. Statements add the operations they need.
//
// The reads (column listing, table-range estimate, table reads, LOOKBACK,
// column aggregates) are entry points of this port too; their adapter hands
// them to zdr/query/distributed, which encodes the per-node requests and
// consumes the nodes' replies itself over the client's public request
// interface (the handle, the every-node run, table descriptions), so that
// the port does not have to carry the wire format.
//
// Calls return the operation's result code; argument errors the cluster
// client raises as zdr::api_exception (for example "Missing required
// $timestamp column.") propagate to the executor barrier.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/tables/reserved_columns.hpp"
#include "zdr/query/table_listing.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/zdr_api.h"

namespace zdr::query {

struct table_read;
struct lookback_request;
struct lookback_values;
struct column_aggregates;

// The largest shard size: the table is not cut into shards by time.
inline constexpr std::int64_t unbounded_shard_size = 9223372036854775807;

// Table kind flags: a table indexed by its $timestamp column, or not.
inline constexpr std::uint64_t timestamped_table_flags = 1;
inline constexpr std::uint64_t general_table_flags = 4;

// One table creation.
struct table_creation {
    const named_id* table = nullptr;
    std::int64_t shard_size = 0;             // milliseconds, or unbounded_shard_size
    std::int64_t ttl = 0;                    // milliseconds; 0: rows never expire
    std::span<const checked_column> columns; // $timestamp left out
    bool has_timestamp = false;              // the definition declared $timestamp
    bool if_not_exists = false;              // an existing table is success
    std::uint64_t kind_flags = timestamped_table_flags;
};

// What one entry read by name (`read_entries`) found.
struct entry_content {
    zdr_error_t result = zdr_e_uninitialized; // a failure: nothing was read (a missing entry, another kind)
    bool integer = false;                     // an integer entry: `value`; else `bytes`
    std::int64_t value = 0;
    std::string bytes;
};

// One bulk read of a table: its rows in batches, in the column layout of
// the batch push (see zdr/query/distributed/bulk_reader.hpp).
struct bulk_read_request {
    std::string table;
    std::vector<std::string> columns;              // in output order; none: "$table" and every column
    std::vector<zdr_time_range_t> ranges;          // none: the whole time line
};

// One batch of a bulk read: `row_count` rows (never 0), one value array per
// column, valid until the next call of next() or the stream's end.
struct bulk_batch {
    std::uint64_t row_count = 0;
    std::uint64_t column_count = 0;
    const zdr_exp_batch_push_column_t* columns = nullptr;
};

class bulk_read_stream {
public:
    virtual ~bulk_read_stream() = default;
    // The next at most `max_rows` rows (the previous batch is released
    // first); 0xb0000030 with an empty batch when no row is left.
    [[nodiscard]] virtual zdr_error_t next(std::uint64_t max_rows, bulk_batch& out) = 0;
};

// What a table's description says of its columns (IMPORT reads it).
struct stored_table_description {
    struct column {
        std::string name;
        std::int32_t type = -1; // 0 double, 1 blob, 2 int64, 3 timestamp, 4 string, 5 symbol
        std::uint64_t index = 0;
    };
    std::int64_t shard_size = 0; // milliseconds
    std::vector<column> columns; // in table order, $timestamp left out
};

// A client transaction over a fresh snapshot of the ring. Every operation
// made through it commits or rolls back with the others; destroying it
// before finish() rolls it back.
class cluster_transaction {
public:
    virtual ~cluster_transaction() = default;

    [[nodiscard]] virtual zdr_error_t create_table(const table_creation& creation) = 0;
    // Attaches every tag to the entry; an empty list succeeds at once.
    [[nodiscard]] virtual zdr_error_t attach_tags(const named_id& entry, std::span<const named_id> tags) = 0;
    // Ends the transaction with the statement's code: exactly 0 commits (a
    // failed commit's code is returned), anything else rolls back and is
    // returned unchanged.
    [[nodiscard]] virtual zdr_error_t finish(zdr_error_t code) = 0;
};

class cluster_operations {
public:
    virtual ~cluster_operations() = default;

    [[nodiscard]] virtual zdr_error_t create_table(const table_creation& creation) = 0;
    // Captures a fresh ring snapshot and opens a transaction over it; on
    // failure `out` stays empty and the code says why.
    [[nodiscard]] virtual zdr_error_t begin_transaction(std::unique_ptr<cluster_transaction>& out) = 0;

    // Prepares the statement's one ring snapshot, with a transaction token
    // and a client transaction over its nodes; every read of the statement
    // after it goes to the nodes of that snapshot. A second call does
    // nothing. A port without a cluster has nothing to prepare (0).
    [[nodiscard]] virtual zdr_error_t ensure_statement_transaction();

    // Reads.
    //
    // Fills the columns of every listed table in one request round over the
    // ring (see zdr/query/distributed/table_column_listing.hpp). A port
    // without reads answers 0xf3000011.
    [[nodiscard]] virtual zdr_error_t list_table_columns(table_column_listing& listing);
    // Estimates what the cluster holds of every listed table (their
    // columns listed; tables whose name begins with '$' are left out) into
    // `ranges` (see zdr/query/distributed/table_range_estimate.hpp). Fails
    // when the requests cannot be built or the round timed out; another
    // failed round is logged and leaves `ranges` as it was.
    [[nodiscard]] virtual zdr_error_t estimate_tables_range(const std::vector<listed_table>& tables,
                                                            table_range_map& ranges);
    // Reads the rows of one table from every node (table_reads.hpp): the
    // result columns are replaced on success.
    [[nodiscard]] virtual zdr_error_t read_table(table_read& read);
    // The reads of one statement together, every table in one round of
    // packed requests where it fits (zdr/query/distributed/select_batches.hpp).
    // By default one read_table after another.
    [[nodiscard]] virtual zdr_error_t read_tables(std::span<table_read* const> reads);
    // LOOKBACK values of a statement (lookback_reads.hpp), added to
    // `values`; a zero duration asks nothing.
    [[nodiscard]] virtual zdr_error_t resolve_lookback(const lookback_request& request, lookback_values& values);
    // Cluster-side aggregates of one column (aggregate_reads.hpp).
    [[nodiscard]] virtual zdr_error_t fetch_column_aggregates(column_aggregates& request);
    // Reads the entries named in `names` in one grouped request (one batch
    // per responsible node): `out` gets one record per name, in order. An
    // integer entry gives its value, a blob or string entry its bytes; any
    // other entry, and a name nothing is stored under, only a failed
    // result. The code is the request's own (routing, transport).
    [[nodiscard]] virtual zdr_error_t read_entries(std::span<const std::string> names,
                                                   std::vector<entry_content>& out);
    // Opens a bulk read of one table. Argument errors (an empty table name,
    // an unknown or repeated column, bad ranges) are thrown as
    // zdr::api_exception; cluster errors are returned. A port without
    // reads answers 0xf3000011.
    [[nodiscard]] virtual zdr_error_t open_bulk_read(const bulk_read_request& request,
                                                     std::unique_ptr<bulk_read_stream>& out);
    // The description of one table; the lookup's code when it has none
    // (0xb1000008: no such table). A port without reads answers 0xf3000011.
    [[nodiscard]] virtual zdr_error_t describe_table(const std::string& table, stored_table_description& out);
    // One batch push of rows into an existing table (mode 2 fast, 3
    // asynchronous). Argument errors are thrown as zdr::api_exception.
    [[nodiscard]] virtual zdr_error_t push_rows(const zdr_exp_batch_push_table_t& table, std::int32_t mode);
    // The handle's Parquet compression setting: codec number and level
    // (INT32_MIN: the codec's own default). By default Snappy at its default.
    [[nodiscard]] virtual std::pair<std::int32_t, std::int32_t> parquet_compression();

    // The text of the handle's user property "$version" ($api_version);
    // nothing when it is absent. By default nothing.
    [[nodiscard]] virtual std::optional<std::string> api_version();
    // The status document (JSON text) of the first node of the ring
    // ($server_version); nothing when no node answers. By default nothing.
    [[nodiscard]] virtual std::optional<std::string> server_status();
};

} // namespace zdr::query
