// The query engine's port to the cluster: what the statement executors ask
// of it, as one interface.
//
// Statement executors reach the cluster only through this port. Its adapter
// over a client handle lives beside the reads it hands on to
// (zdr/query/distributed/cluster_port.hpp, built by zdr/api/run_query.cpp); tests give the engine one of their own and
// run statements without a cluster. Statements add the operations they need.
//
// The reads (column listing, table-range estimate, table reads, LOOKBACK,
// column aggregates) are entry points of this port too; their adapter hands
// them to the rest of zdr/query/distributed, which encodes the per-node
// requests and consumes the nodes' replies itself over the client's public
// request interface (the handle, the every-node run, table descriptions),
// so that the port does not have to carry the wire format.
//
// Calls return the operation's result code; argument errors the cluster
// client raises as zdr::api_exception (for example "Missing required
// $timestamp column.") propagate to the executor barrier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zdr/client/push/coded_symbols.hpp"
#include "zdr/client/push/push_in_flight.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/tables/reserved_columns.hpp"
#include "zdr/query/ast/statement_members.hpp"
#include "zdr/query/table_listing.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/zdr_api.h"

namespace zdr::query {

struct table_read;
struct find_request;
struct find_result;
struct found_entry;
struct lookback_request;
struct lookback_values;
struct column_aggregates;
class user_cluster_operations;
class maintenance_operations;
struct table_change;
struct aggregated_read;

// The largest shard size: the table is not cut into shards by time.
inline constexpr std::int64_t unbounded_shard_size = 9223372036854775807;

// Table kind flags: a table indexed by its $timestamp column, or not.
inline constexpr std::uint64_t timestamped_table_flags = 1;
inline constexpr std::uint64_t general_table_flags = 4;

// What makes a table one the cluster aggregates from another's rows
// (CREATE AGGREGATED TABLE), as the creation request carries it: the sample
// size, the watermark (seconds), the positions among the declared columns of
// the PARTITION BY columns, the window's size and hop (rows or durations),
// and per computed column the aggregation of the source column that fills it.
struct aggregated_table_definition {
    using extent = std::variant<std::uint64_t, zdr::time::duration>;
    struct function {
        std::string source;           // the source table's column
        std::uint8_t aggregation = 0; // zdr::aggregation_type; 21 for a column kept as it is
        std::uint64_t position = 0;   // the column it fills, among the declared ones
    };
    std::uint64_t sample_size = 0;
    std::int64_t watermark = 0;
    std::vector<std::uint64_t> partition_positions;
    extent window{std::uint64_t{0}};
    extent hop{std::uint64_t{0}};
    std::vector<function> functions;
};

// One table creation.
struct table_creation {
    const named_id* table = nullptr;
    std::int64_t shard_size = 0;             // milliseconds, or unbounded_shard_size
    std::int64_t ttl = 0;                    // milliseconds; 0: rows never expire
    std::span<const checked_column> columns; // $timestamp left out
    bool has_timestamp = false;              // the definition declared $timestamp
    bool if_not_exists = false;              // an existing table is success
    std::uint64_t kind_flags = timestamped_table_flags;
    // Null for a plain table.
    const aggregated_table_definition* aggregation = nullptr;
};

// What one entry read by name (`read_entries`) found.
struct entry_content {
    zdr_error_t result = zdr_e_uninitialized; // a failure: nothing was read (a missing entry, another kind)
    bool integer = false;                     // an integer entry: `value`; else `bytes`
    std::int64_t value = 0;
    std::string bytes;
};

// One table's description as the cluster holds it now (never the handle's
// cache): columns in the table's order; an aggregated table also lists the
// columns of its aggregation part.
struct described_column {
    std::string name; // without a terminating zero
    std::int8_t type = -1;
    std::int64_t index = 0;
    std::string symbol_table; // empty: none
};
struct described_table {
    std::int64_t shard_size = 0;
    std::int64_t ttl = 0;
    std::vector<described_column> columns;
    bool aggregated = false;
    std::vector<described_column> aggregated_columns;
    // Bit 0 or 1 set: the table is indexed by its row times; neither: a
    // general table, which keeps no row time.
    std::uint64_t kind = 1;
};

// One table's rows for the batch push, by default in its transactional
// mode: every row is written or none.
struct row_push {
    const zdr_exp_batch_push_table_t* table = nullptr;
    zdr_exp_batch_push_mode_t mode = zdr_exp_batch_push_transactional;
    // The table's symbol columns given as the codes read from a symbol
    // table, each with its texts (zdr/client/push/coded_symbols.hpp).
    client::coded_symbol_columns coded = {};
    // Where a fast or asynchronous push leaves its last batch in flight for
    // the caller to collect (zdr/client/push/push_in_flight.hpp); null: the
    // push returns once every row is acknowledged.
    client::push_in_flight* in_flight = nullptr;
};

// One bulk read of a table: its rows in batches, in the column layout of
// the batch push (see zdr/query/distributed/bulk_reader.hpp).
struct bulk_read_request {
    std::string table;
    std::vector<std::string> columns;     // in output order; none: "$table" and every column
    std::vector<zdr_time_range_t> ranges; // none: the whole time line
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

// A client transaction over a fresh snapshot of the ring. Every operation
// made through it commits or rolls back with the others; destroying it
// before finish() rolls it back.
// The value of one single-value entry read by `read_entry_values`.
struct entry_value {
    zdr_error_t result = zdr_e_uninitialized; // a failure: nothing was read
    std::uint8_t kind = 255;                  // what was read: 0 blob, 1 integer, 10 double, 11 timestamp, 12 string
    std::int64_t integer = 0;
    double real = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    std::string bytes; // a blob's or a string's content
};

class cluster_transaction {
public:
    virtual ~cluster_transaction() = default;

    [[nodiscard]] virtual zdr_error_t create_table(const table_creation& creation) = 0;
    // Attaches every tag to the entry; an empty list succeeds at once.
    [[nodiscard]] virtual zdr_error_t attach_tags(const named_id& entry, std::span<const named_id> tags) = 0;
    // ALTER TABLE: columns added to the table (0xb1000008 when it is
    // absent), columns removed from its description, columns renamed
    // (pairs old, new). A port without them answers 0xf3000011.
    [[nodiscard]] virtual zdr_error_t add_columns(const named_id& table, std::span<const checked_column> columns);
    [[nodiscard]] virtual zdr_error_t remove_columns(const named_id& table, std::span<const std::string> names);
    [[nodiscard]] virtual zdr_error_t rename_columns(const named_id& table,
                                                     std::span<const std::pair<std::string, std::string>> pairs);
    // The table's time to live (ms), kept or dropped with the rest of the
    // transaction; 0xc2000018 for a table of neither time-series kind.
    [[nodiscard]] virtual zdr_error_t set_table_ttl(const named_id& table, std::int64_t ttl);
    // Erases or updates rows of one table on every node of the ring inside
    // the transaction: the nodes stage the change and report the entries
    // they changed, which the finish commits or rolls back with the rest. A
    // port without it answers 0xf3000011.
    [[nodiscard]] virtual zdr_error_t change_rows(table_change& change);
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
    // ensure_statement_transaction in two halves, so that the look-ups that
    // follow it go out while its node answers: start prepares the snapshot
    // (reads may use it at once) and asks for the token's timestamp, settle
    // takes the answer and returns what ensure_statement_transaction would
    // have. Started, the statement is settled before it ends. A port whose
    // preparation does not wait on a node prepares it all in start.
    [[nodiscard]] virtual zdr_error_t start_statement_transaction();
    [[nodiscard]] virtual zdr_error_t settle_statement_transaction();

    // Table statements. A port without them answers 0xf3000011.
    //
    // The table's description, fetched from the cluster (0xb1000008: no
    // such table).
    [[nodiscard]] virtual zdr_error_t describe_table(const named_id& table, described_table& out);
    // The names of every time-series table, as the nodes list them (at most
    // `max_count`, 0: all; negative: 0xc2000018); none is 0xb1000008.
    [[nodiscard]] virtual zdr_error_t list_tables(std::int64_t max_count, std::vector<std::string>& names);
    // Removes a table and what hangs off it (0xb1000008: absent, 0xb1000022:
    // another kind of entry). Safe to call from several threads at once.
    [[nodiscard]] virtual zdr_error_t drop_table(const named_id& table);
    // Drops the handle's cached description of the table, so that the next
    // statement reads it from the cluster again. By default nothing.
    virtual void forget_table(const named_id& table);
    // Writes the rows of one table in the transactional push mode.
    [[nodiscard]] virtual zdr_error_t push_rows(const row_push& push);
    // Erases or updates rows of one table on every node of the ring
    // (zdr/query/distributed/table_changes.hpp).
    [[nodiscard]] virtual zdr_error_t change_rows(table_change& change);
    // Writes one single-value entry (PUT): `value` is the literal of the
    // entry's kind (blob and string: its bytes).
    [[nodiscard]] virtual zdr_error_t put_entry(const named_id& entry, std::int8_t entry_type,
                                                const ast::literal_value& value);
    // Removes one bucket entry of a table (NUKE).
    [[nodiscard]] virtual zdr_error_t nuke_bucket(const named_id& bucket);
    // 0 for a timestamped table, 0xc2000018 for a general one; a table
    // whose description cannot be read passes (0).
    [[nodiscard]] virtual zdr_error_t check_timestamped_table(const named_id& table);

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
    // The aggregates the nodes compute for a SELECT, merged key by key
    // (aggregated_reads.hpp); the texts of a refusal go to `messages`. A port
    // without reads answers 0xf3000011.
    [[nodiscard]] virtual zdr_error_t aggregate_tables(aggregated_read& read, std::vector<std::string>& messages);
    // Reads the entries named in `names` in one grouped request (one batch
    // per responsible node): `out` gets one record per name, in order. An
    // integer entry gives its value, a blob or string entry its bytes; any
    // other entry, and a name nothing is stored under, only a failed
    // result. The code is the request's own (routing, transport).
    [[nodiscard]] virtual zdr_error_t read_entries(std::span<const std::string> names, std::vector<entry_content>& out);
    // Tags.
    //
    // Resolves a FIND request (zdr/query/distributed/find_resolution.hpp):
    // `tables` are the statement's tables, for whom a `$table` tag name is
    // spelled; the request's tag names have their literal parts joined.
    // Texts for the user join `messages`. By default 0xf3000011.
    [[nodiscard]] virtual zdr_error_t find_entries(const find_request& request, std::span<const std::string> tables,
                                                   find_result& out, std::vector<std::string>& messages);
    // Attaches (or detaches) every tag to the entry in a transaction of
    // its own. By default 0xf3000011.
    [[nodiscard]] virtual zdr_error_t change_tags(const named_id& entry, std::span<const named_id> tags, bool attach);
    // The values of single-value entries (blob, integer, double, timestamp,
    // string) in one grouped request, one batch per responsible node: `out`
    // gets one record per entry, in order; an entry of another kind, or one
    // missing, only a failed result. By default 0xf3000011.
    [[nodiscard]] virtual zdr_error_t read_entry_values(std::span<const found_entry> entries,
                                                        std::vector<entry_value>& out);
    // The entry's tags, sorted, each once. By default 0xf3000011.
    [[nodiscard]] virtual zdr_error_t get_tags(const named_id& entry, std::vector<std::string>& out);
    // Opens a bulk read of one table. Argument errors (an empty table name,
    // an unknown or repeated column, bad ranges) are thrown as
    // zdr::api_exception; cluster errors are returned. A port without
    // reads answers 0xf3000011.
    [[nodiscard]] virtual zdr_error_t open_bulk_read(const bulk_read_request& request,
                                                     std::unique_ptr<bulk_read_stream>& out);
    // The handle's Parquet compression setting: codec number and level
    // (INT32_MIN: the codec's own default). By default Snappy at its default.
    [[nodiscard]] virtual std::pair<std::int32_t, std::int32_t> parquet_compression();

    // The text of the handle's user property "$version" ($api_version);
    // nothing when it is absent. By default nothing.
    [[nodiscard]] virtual std::optional<std::string> api_version();
    // The status document (JSON text) of the first node of the ring
    // ($server_version); nothing when no node answers. By default nothing.
    [[nodiscard]] virtual std::optional<std::string> server_status();

    // Users and access rights (user_operations.hpp); null: not available.
    [[nodiscard]] virtual user_cluster_operations* users();
    // Table maintenance (maintenance_operations.hpp); null: not available.
    [[nodiscard]] virtual maintenance_operations* maintenance();

    // Runs job(0) .. job(count - 1), each once, and returns when all are
    // done; the jobs must not depend on each other. A port may spread them
    // over threads of its own beside the calling one; a job's exception comes
    // out here (the first job's in index order). By default one after the
    // other on the calling thread.
    virtual void run_jobs(std::size_t count, const std::function<void(std::size_t)>& job);
    // How many independent requests of one statement the caller allows at
    // once (the handle's client max parallelism); at least 1. By default 1.
    [[nodiscard]] virtual std::size_t client_max_parallelism();
};

} // namespace zdr::query
