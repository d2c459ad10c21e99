// The column descriptions of a statement's tables, as analysis asks the
// cluster for them through the query port (cluster_operations.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/container/flat_map.hpp>

#include "zdr/client/metadata/table_metadata.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/query/statement_kind.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

// One table's columns by name (byte order, one entry per name; a symbol
// column carries its symbol table), then the table-level words: shard size
// (ms), ttl and kind (1 plain, 2 aggregated).
struct table_columns {
    boost::container::flat_map<std::string, kernel::column_info, std::less<>> columns;
    std::uint64_t shard_size = 0;
    std::uint64_t ttl = 0;
    std::uint64_t kind = 1;
};

struct listed_table {
    named_id table;
    // Absent until listed; stays absent for a table the nodes reported
    // missing while missing tables are tolerated.
    std::optional<table_columns> columns;
};

struct table_column_listing {
    // In: the statement's tables (each name once) and its kind: an
    // aggregated table is refused unless the statement is SELECT, INSERT,
    // DROP TABLE, SHOW TABLE or REPAIR TABLE; a SELECT reads its aggregated
    // columns.
    std::vector<listed_table> tables;
    statement_kind kind = statement_kind::select;
    bool missing_tables_tolerated = false; // REPAIR TABLE
    bool skip = false;                     // REPAIR TABLE in repair mode 1: nothing is asked
    // Out: the messages for the user, the specific one first and
    // "Could not list table columns." last.
    std::vector<std::string> messages;
};

} // namespace zdr::query

namespace zdr::query {

// What the cluster holds of one table: its first row time, one nanosecond
// after its last (exclusive end), and the start times (ms) of the shards the
// nodes hold, ascending, each once. All empty when nothing is known.
struct table_range {
    zdr::timespec first{};
    zdr::timespec end{};
    std::vector<std::int64_t> shard_starts;
};

// By table name as the statement wrote it.
using table_range_map = std::unordered_map<std::string, table_range>;

} // namespace zdr::query
