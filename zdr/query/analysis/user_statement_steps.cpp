#include "zdr/query/analysis/user_statement_steps.hpp"

#include "zdr/query/analysis/statement_tables.hpp"

namespace zdr::query {

zdr_error_t register_named_tables(const ast::table_list& tables, analysis_context& context)
{
    if (tables.empty()) return zdr_e_invalid_argument;
    static const ast::table_list no_joined_tables;
    return resolve_join_tables(tables, no_joined_tables, nullptr, false, context);
}

void declare_show_grants_columns(analysis_context& context)
{
    context.column_names = {"$table", "uid", "privileges", "inherited privileges"};
}

void declare_show_users_columns(analysis_context& context)
{
    context.column_names = {"$node", "user name", "uid", "privileges", "super user", "disabled"};
}

void declare_show_user_properties_columns(analysis_context& context)
{
    context.column_names = {"property", "value"};
}

} // namespace zdr::query
