// The executors of the table statements: SHOW TABLE, SHOW TABLES, DROP
// TABLE, ALTER TABLE, INSERT ... VALUES, DELETE and UPDATE.
//
// Each runs behind the executor barrier with the query's context: the tables
// the analysis registered (by name, each once, in byte order) and their
// listed columns are the statement's table entries. Messages name the table
// in single quotes and go to the statement context; a failure is returned
// as the operation's code.
//
//   SHOW TABLE    per table, in name order: its description fetched from the
//                 cluster (never the cache); an absent table is 0xb1000008,
//                 "Could not find table '{}'.", and ends the statement; one
//                 row per column (an aggregated table: its aggregation
//                 part's columns) with "$table", "column", "type", "no.",
//                 "shard size", "ttl", "symbol table"
//   SHOW TABLES   every time-series table's name, sorted byte by byte; LIMIT
//                 cuts the list the nodes gave before sorting
//   DROP TABLE    every table removed in parallel; each failure its message
//                 ("Could not find table '{}'." unless IF EXISTS, else
//                 "Could not drop table '{}'."), the code the last stored
//   ALTER TABLE   add, drop, rename, TTL (see alter_table.cpp)
//   INSERT VALUES the rows checked and converted in full before anything is
//                 sent (insert_values.cpp), then one transactional push
//   DELETE        per table one erase request to every node (delete.cpp)
//   UPDATE        per table one update request to every node (update.cpp)
//   PUT, NUKE     one entry written or removed (put_nuke.cpp)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zdr/client/tables/reserved_columns.hpp"
#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/ast/user_statement_records.hpp"
#include "zdr/query/query_context.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t execute_show_table(query_context& context);
[[nodiscard]] zdr_error_t execute_show_tables(query_context& context, std::int64_t max_count);
[[nodiscard]] zdr_error_t execute_drop_table(query_context& context, bool if_exists);

struct prepared_alter_table {
    std::vector<checked_column> added;
    std::vector<std::string> dropped;
    std::vector<std::pair<std::string, std::string>> renamed;
    std::optional<std::int64_t> ttl; // milliseconds
};
[[nodiscard]] zdr_error_t execute_alter_table(query_context& context, const prepared_alter_table& prepared);

[[nodiscard]] zdr_error_t execute_insert_values(query_context& context, const ast::parsed_insert_table& statement);

// INSERT ... SELECT after the SELECT stages: the statement's output groups
// pushed into the target table.
[[nodiscard]] zdr_error_t execute_insert_select(query_context& context, const std::string& table);

[[nodiscard]] zdr_error_t execute_delete(query_context& context, const ast::parsed_delete& statement);
[[nodiscard]] zdr_error_t execute_update(query_context& context, const ast::parsed_update& statement);

[[nodiscard]] zdr_error_t execute_put(query_context& context, const ast::parsed_put& statement);
[[nodiscard]] zdr_error_t execute_nuke(query_context& context, const ast::parsed_nuke& statement);

// The name of a column type code ("double", ..., "symbol"; "unknown").
[[nodiscard]] const char* column_type_text(std::int64_t type) noexcept;

} // namespace zdr::query
