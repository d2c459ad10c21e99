// CREATE TABLE and CREATE AGGREGATED TABLE: the prepared records and the
// executors.
//
// execute_create_table checks what the cluster cannot, then creates the
// table through the query's cluster operations:
//
//   1. on the AS SELECT path (the frame carries the SELECT-path record), the
//      columns derived from the SELECT's result are checked and a plain
//      record is built from them (shard size and kind flags as given: this
//      path never drops the time index);
//   2. an empty table name                  0xc2000018, no message
//      a table name over 1024 bytes         0xc2000035, "Got too big table
//                                           name (max 1024 characters)."
//   3. no column besides $timestamp         0xc2000018, "Cannot create table
//                                           with only the $timestamp column."
//                                           or "Cannot create table without
//                                           columns."
//   4. a table name starting with '$'       0xc200001d, "Got reserved table
//                                           name '{}'."
//   5. a column or symbol-table name        0xc200001d, "Got reserved column
//      starting with '$'                    '{}'."
//   6. no tags: one table creation; with tags: a transaction that creates the
//      table and attaches the tags, committed on 0 and rolled back otherwise.
//
// IF NOT EXISTS: the cluster's "already exists" (0xb1000009) is success, and
// nothing of the existing table is compared. Messages go to the statement
// context.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/tables/reserved_columns.hpp"
#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/query_host.hpp"
#include "zdr/query/statement_context.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// The longest entry name any call of the library accepts (never cut).
inline constexpr std::size_t max_table_name_length = 1024;

struct prepared_create_table {
    bool if_not_exists = false;
    named_id table;
    std::int64_t shard_size = 0;         // milliseconds, or unbounded_shard_size
    std::vector<checked_column> columns; // $timestamp left out
    bool has_timestamp = false;
    std::vector<named_id> tags;
    std::int64_t ttl = 0; // milliseconds
    std::uint64_t kind_flags = timestamped_table_flags;
};

struct prepared_create_table_from_select {
    bool if_not_exists = false;
    named_id table;
    std::int64_t shard_size = 0;
    std::vector<named_id> tags;
    std::int64_t ttl = 0;
    const ast::parsed_select* select = nullptr;
};

// What the executor receives: exactly one of the two records.
struct create_table_frame {
    query_host& host;
    const prepared_create_table* plain = nullptr;
    const prepared_create_table_from_select* from_select = nullptr;
    statement_context* result = nullptr;
};

[[nodiscard]] zdr_error_t execute_create_table(const create_table_frame& frame);

// True when `name` (a trailing zero byte is not part of it) starts with '$';
// appends "Got reserved column '{}'." to the frame's messages then. An
// empty name is not reserved.
[[nodiscard]] bool check_reserved_column_name(const create_table_frame& frame, std::string_view name);

// CREATE AGGREGATED TABLE: the table and its definition created in one
// transaction with its tags (committed on 0, rolled back otherwise); not
// cut into shards by time, indexed by $timestamp. The cluster's "already
// exists" is success with IF NOT EXISTS. No name check of its own: the
// column check of the preparation ran before.
struct prepared_create_aggregated_table {
    bool if_not_exists = false;
    named_id table;
    std::vector<checked_column> columns; // $timestamp left out
    aggregated_table_definition definition;
    std::vector<named_id> tags;
    std::int64_t ttl = 0; // milliseconds
};

[[nodiscard]] zdr_error_t execute_create_aggregated_table(query_host& host,
                                                          const prepared_create_aggregated_table& prepared);

} // namespace zdr::query
