// The query engine's port to the cluster: what the statement executors ask
// of it, as one interface.
//
// Statement executors reach the cluster only through this port. Its adapter
// over a client handle lives with the C API (zdr/api/client_cluster_operations.hpp,
// built by zdr/api/run_query.cpp); tests give the engine one of their own and
// run statements without a cluster. Statements add the operations they need.
//
// The distributed reads (zdr/query/distributed) are the one exception: they
// encode per-node requests and consume the nodes' replies themselves, so they
// use the client's public request interface (the handle, the every-node run,
// table descriptions) directly rather than a port that would have to carry
// the wire format.
//
// Calls return the operation's result code; argument errors the cluster
// client raises as zdr::api_exception (for example "Missing required
// $timestamp column.") propagate to the executor barrier.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/tables/reserved_columns.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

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
};

} // namespace zdr::query
