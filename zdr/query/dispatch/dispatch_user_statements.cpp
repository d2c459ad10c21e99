// Dispatch of the user, access-right and user-property statements: each
// kind's preparation copies what its executor reads out of the parsed
// statement (and, for the statements on tables, the tables the analysis
// registered, in name order).
#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/executors/user_statements.hpp"

namespace zdr::query {

namespace dispatch_user_statements_detail {

std::vector<named_id> analysed_tables(const query_context& context)
{
    std::vector<named_id> tables;
    tables.reserve(context.analysis.tables.size());
    for (const auto& [name, table] : context.analysis.tables) tables.push_back(table.table);
    return tables;
}

struct create_user_dispatch : framed_executor_kind<statement_kind::create_user, &execute_create_user> {
    static zdr_error_t prepare(prepared& out, const ast::parsed_create_user& s, query_context&)
    {
        out.user_name = s.user_name;
        out.uid = s.uid.value_or(0xFFFFFFFFu);
        out.super_user = s.superuser;
        out.disabled = s.disabled;
        out.privileges = static_cast<std::uint64_t>(s.privileges);
        out.security_file = s.user_security_file;
        return zdr_e_ok;
    }
};

struct drop_user_dispatch : framed_executor_kind<statement_kind::drop_user, &execute_drop_user> {
    static zdr_error_t prepare(prepared& out, const ast::parsed_drop_user& s, query_context&)
    {
        out.names = s.user_names;
        return zdr_e_ok;
    }
};

struct alter_user_dispatch : framed_executor_kind<statement_kind::alter_user, &execute_alter_user> {
    static zdr_error_t prepare(prepared& out, const ast::parsed_alter_user& s, query_context&)
    {
        out.names = s.user_names;
        out.command = static_cast<std::uint8_t>(s.command);
        out.privileges = static_cast<std::uint64_t>(s.privileges);
        out.super_user = s.superuser;
        out.disabled = s.disabled;
        return zdr_e_ok;
    }
};

struct reload_user_config_dispatch
    : framed_executor_kind<statement_kind::reload_user_config, &execute_reload_user_config> {
    static zdr_error_t prepare(prepared& out, const ast::parsed_reload_user_config& s, query_context&)
    {
        out.file_name = s.file_name;
        return zdr_e_ok;
    }
};

struct show_users_dispatch : framed_executor_kind<statement_kind::show_users, &execute_show_users> {
    static zdr_error_t prepare(prepared& out, const ast::parsed_show_users& s, query_context&)
    {
        out.names = s.user_names;
        return zdr_e_ok;
    }
};

template <statement_kind Kind, auto Execute>
struct privilege_dispatch : framed_executor_kind<Kind, Execute> {
    template <typename Statement>
    static zdr_error_t prepare(prepared_privilege_statement& out, const Statement& s, query_context& context)
    {
        out.entries = analysed_tables(context);
        out.users = s.grantees;
        out.privileges = static_cast<std::uint64_t>(s.privileges);
        return zdr_e_ok;
    }
};

struct show_grants_dispatch : framed_executor_kind<statement_kind::show_grants, &execute_show_grants> {
    static zdr_error_t prepare(prepared& out, const ast::parsed_show_grants&, query_context& context)
    {
        out.tables = analysed_tables(context);
        return zdr_e_ok;
    }
};

struct set_user_properties_dispatch
    : framed_executor_kind<statement_kind::set_user_properties, &execute_set_user_properties> {
    static zdr_error_t prepare(prepared& out, const ast::parsed_set_user_properties& s, query_context&)
    {
        out.properties = s.properties;
        return zdr_e_ok;
    }
};

template <statement_kind Kind, auto Execute>
struct property_keys_dispatch : framed_executor_kind<Kind, Execute> {
    template <typename Statement>
    static zdr_error_t prepare(prepared_user_names& out, const Statement& s, query_context&)
    {
        out.names = s.keys;
        return zdr_e_ok;
    }
};

} // namespace dispatch_user_statements_detail

namespace detail_u = dispatch_user_statements_detail;

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_create_user& statement)
{
    return dispatch_frame(context, statement, detail_u::create_user_dispatch{});
}

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_drop_user& statement)
{
    return dispatch_frame(context, statement, detail_u::drop_user_dispatch{});
}

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_alter_user& statement)
{
    return dispatch_frame(context, statement, detail_u::alter_user_dispatch{});
}

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_reload_user_config& statement)
{
    return dispatch_frame(context, statement, detail_u::reload_user_config_dispatch{});
}

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_show_users& statement)
{
    return dispatch_frame(context, statement, detail_u::show_users_dispatch{});
}

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_grant& statement)
{
    return dispatch_frame(context, statement, detail_u::privilege_dispatch<statement_kind::grant, &execute_grant>{});
}

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_revoke& statement)
{
    return dispatch_frame(context, statement, detail_u::privilege_dispatch<statement_kind::revoke, &execute_revoke>{});
}

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_show_grants& statement)
{
    return dispatch_frame(context, statement, detail_u::show_grants_dispatch{});
}

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_set_user_properties& statement)
{
    return dispatch_frame(context, statement, detail_u::set_user_properties_dispatch{});
}

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_drop_user_properties& statement)
{
    return dispatch_frame(
        context, statement,
        detail_u::property_keys_dispatch<statement_kind::drop_user_properties, &execute_drop_user_properties>{});
}

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_show_user_properties& statement)
{
    return dispatch_frame(
        context, statement,
        detail_u::property_keys_dispatch<statement_kind::show_user_properties, &execute_show_user_properties>{});
}

} // namespace zdr::query
