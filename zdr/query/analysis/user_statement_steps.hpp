// Analysis steps of the user, access-right, user-property and maintenance
// statements: the statement's transaction, the registration of the tables
// it names (as written, and those its FIND sources found, run before by the
// driver's table resolution), and the declaration of the fixed result
// columns their executors fill.
//
// Declared output columns, in output order:
//   SHOW GRANTS         "$table", "uid", "privileges", "inherited privileges"
//   SHOW USERS          "$node", "user name", "uid", "privileges",
//                       "super user", "disabled" (the rows' first column
//                       holds the node's id)
//   SHOW USER_PROPERTY  "property", "value"
//   REPAIR TABLE        "$table", "count", "error count"
//   TRIM TABLE          "$table", "count", "bytes"
//   ANALYZE             "$table", "shard offset", "error count"
//   SHOW DISK_USAGE     "$table", "disk_usage"
#pragma once

#include "zdr/query/analysis/step_context.hpp"
#include "zdr/query/ast/table_source.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// The statement's ring snapshot and transaction (the port's).
template <typename Record>
[[nodiscard]] zdr_error_t open_statement_transaction(analysis_step_context<Record>& step)
{
    return step.host.cluster.ensure_statement_transaction();
}

// The tables the statement names, registered without asking the cluster;
// an empty list is 0xc2000018 without a message.
[[nodiscard]] zdr_error_t register_named_tables(const ast::table_list& tables, analysis_context& context);

template <typename Record>
[[nodiscard]] zdr_error_t register_statement_tables(analysis_step_context<Record>& step)
{
    return register_named_tables(step.statement.tables, step.context);
}

// The tables of a maintenance statement: registered as named (REPAIR TABLE
// accepts names the cluster does not hold; the others fail with "Could not
// find any table." when none is left), then their columns listed.
[[nodiscard]] zdr_error_t register_maintained_tables(const ast::table_list& tables, bool missing_tables_accepted,
                                                     analysis_context& context);

template <typename Record, bool MissingAccepted>
[[nodiscard]] zdr_error_t register_maintained_statement_tables(analysis_step_context<Record>& step)
{
    return register_maintained_tables(step.statement.tables, MissingAccepted, step.context);
}

// The listing of the registered tables' columns; with
// `missing_tables_tolerated` (REPAIR TABLE) a table the cluster does not
// hold is left without columns instead of failing the statement.
[[nodiscard]] zdr_error_t list_maintained_table_columns(cluster_operations& cluster, analysis_context& context,
                                                        bool missing_tables_tolerated);

template <typename Record, bool MissingTolerated = false>
[[nodiscard]] zdr_error_t list_statement_columns(analysis_step_context<Record>& step)
{
    return list_maintained_table_columns(step.host.cluster, step.context, MissingTolerated);
}

// One select-list entry: the column reference, its name as its text, its
// output position.
void declare_result_column(analysis_context& context, identifier column, std::uint64_t position);

// Each declaration below also fills the select list: "$table" at position
// 0, then each table's columns at positions 1, 2, ... (SHOW USER_PROPERTY:
// "$none"'s "property" and "value" at 0 and 1).
void declare_repair_columns(analysis_context& context);
void declare_trim_columns(analysis_context& context);
void declare_analyze_columns(analysis_context& context);
void declare_disk_usage_columns(analysis_context& context);

void declare_show_grants_columns(analysis_context& context);
void declare_show_users_columns(analysis_context& context);
void declare_show_user_properties_columns(analysis_context& context);

template <void (*Declare)(analysis_context&), typename Record>
[[nodiscard]] zdr_error_t declare_columns(analysis_step_context<Record>& step)
{
    Declare(step.context);
    return zdr_e_ok;
}

} // namespace zdr::query
