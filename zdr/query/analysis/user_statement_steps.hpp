// Analysis steps of the user, access-right, user-property and maintenance
// statements: the statement's transaction, the registration of the tables
// it names, and the declaration of the fixed result columns their
// executors fill.
//
// Declared output columns, in output order:
//   SHOW GRANTS         "$table", "uid", "privileges", "inherited privileges"
//   SHOW USERS          "$node", "user name", "uid", "privileges",
//                       "super user", "disabled" (the rows' first column
//                       holds the node's id)
//   SHOW USER_PROPERTY  "property", "value"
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
