/*
 * Runs the analysis of each parsed statement before it is executed. Each statement type has a
 * compile-time table of named steps; analyze records the statement's kind, picks the table through
 * driver_steps and hands it to run_steps. The steps are thin adapters with one common signature
 * that call the real checks and pass results to each other only through the shared
 * analysis_context. That makes the order within a table significant: the transaction comes before
 * cluster lookups, tables are registered before their columns are listed, and conditions come
 * after that. Failures come back as a code, with any user text in context.messages.
 */
#include "zdr/query/analysis/build_prerequest.hpp"

#include <array>
#include <exception>
#include <span>

#include "zdr/log/log.hpp"
#include "zdr/query/analysis/aggregated_table_check.hpp"
#include "zdr/query/analysis/conditions/condition_steps.hpp"
#include "zdr/query/analysis/conditions/statement_time_ranges.hpp"
#include "zdr/query/analysis/copy_check.hpp"
#include "zdr/query/analysis/find_conditions.hpp"
#include "zdr/query/analysis/find_sources.hpp"
#include "zdr/query/analysis/import_check.hpp"
#include "zdr/query/analysis/select_driver.hpp"
#include "zdr/query/analysis/statement_tables.hpp"
#include "zdr/query/analysis/step_context.hpp"
#include "zdr/query/analysis/table_statement_steps.hpp"
#include "zdr/query/analysis/tag_statements.hpp"
#include "zdr/query/analysis/user_statement_steps.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/duplicate_columns.hpp"

namespace zdr::query {

namespace build_prerequest_detail {

// Carries what every step may use: the result code, the host with its cluster, the parsed
// statement and the context being filled. Giving all steps this one parameter is what allows them
// to sit in a single array per statement type.
template <typename Record>
using step_context = analysis_step_context<Record>;

// Needs only the statement's own text, so the drivers that use it place it first, ahead of any
// transaction. column_name_list must be constructible from the Record, which limits the step to
// statements that carry a column list.
template <typename Record>
zdr_error_t check_duplicate_columns(step_context<Record>& step)
{
    return check_duplicate_column_names(column_name_list{step.statement}, step.context.messages);
}

// The SELECT driver leaves its code in step.result instead of returning it, so the code is handed
// on from there.
zdr_error_t analyze_select(select_step_context& step)
{
    analyze_select_statement(step);
    return step.result;
}

// Analysis gives every SELECT it accepts at least one select-list entry; one
// it left without any cannot run.
bool lacks_select_list(const select_step_context& step) { return step.context.select_list.empty(); }

// The SELECT driver on the INSERT's source. An INSERT fails with the
// SELECT's code alone.
zdr_error_t analyze_insert_source(step_context<ast::parsed_insert_table>& step)
{
    zdr_error_t result = zdr_e_ok;
    // The nested step shares the INSERT's host and context, so the select list and tables found
    // for the SELECT land in the INSERT's own context. Its code arrives in the local result, which
    // is why that is what gets returned.
    select_step_context select{result, step.host, *step.statement.select, step.context};
    analyze_select_statement(select);
    // Empties the whole message list, including anything an earlier step put there; as the only
    // step of its driver it has none before it.
    if (is_failure(result)) step.context.messages.clear();
    return result;
}

// The steps the table statements share.
template <typename Record>
zdr_error_t statement_transaction(step_context<Record>& step)
{
    return step.host.cluster.ensure_statement_transaction();
}

// Passes false where the DROP TABLE variant passes its IF EXISTS flag, so these statements have no
// such allowance for a table that is absent.
template <typename Record>
zdr_error_t register_tables(step_context<Record>& step)
{
    return register_named_tables(step.statement.tables, false, step.context);
}

// DROP TABLE has its own registration step because IF EXISTS changes how an absent table is
// treated; the shared step has no way to pass the flag.
zdr_error_t register_dropped_tables(step_context<ast::parsed_drop_table>& step)
{
    return register_named_tables(step.statement.tables, step.statement.if_exists, step.context);
}

// Receives no table list, only the context, so it works on the tables registered there so far. It
// must follow the registration step in every driver.
template <typename Record>
zdr_error_t list_columns(step_context<Record>& step)
{
    return list_statement_table_columns(step.host.cluster, step.context);
}

// INSERT names a single target instead of a table list, so it takes the whole statement and
// replaces the shared registration step.
zdr_error_t register_insert_table(step_context<ast::parsed_insert_table>& step)
{
    return register_insert_target(step.statement, step.context);
}

zdr_error_t insert_values(step_context<ast::parsed_insert_table>& step)
{
    return check_insert_values(step.statement, step.context);
}

zdr_error_t update_assignments(step_context<ast::parsed_update>& step)
{
    return check_update_assignments(step.statement, step.context);
}

// The condition and the time ranges are analysed together, for DELETE and UPDATE alike. The two
// steps after it, for FIND and for symbol literals, take no statement and read the outcome from
// the context, so this one has to run before them.
template <typename Record>
zdr_error_t change_condition(step_context<Record>& step)
{
    return analyse_change_condition(step.statement.condition, step.statement.time_ranges, step.context);
}

// FIND(...) in the condition becomes the values of the entries it finds.
template <typename Record>
zdr_error_t condition_find_values(step_context<Record>& step)
{
    return resolve_find_requests(step.host.cluster, step.context);
}

// The literals the condition compares with symbol columns: texts only.
template <typename Record>
zdr_error_t where_symbol_literals(step_context<Record>& step)
{
    return check_where_symbol_literals(step.context);
}

zdr_error_t where_duplicate(step_context<ast::parsed_delete>& step)
{
    return check_where_duplicate(step.statement, step.context);
}

// The FIND(...) sources among the statement's tables run once, here: what
// they find is registered by the next step beside the tables named as
// written. A statement without one asks nothing.
template <typename Record>
zdr_error_t find_sources(step_context<Record>& step)
{
    // These statements have no joined part, but the resolver takes one, so an empty list stands
    // in. It is static and const: built once per Record type and only read afterwards.
    static const ast::table_list no_joined_tables;
    return resolve_statement_find_sources(step.host.cluster, step.statement.tables, no_joined_tables, step.context);
}

// Tag statements may name entries of other kinds than tables, so they register through
// register_listed_entries and their drivers list no columns.
template <typename Record>
zdr_error_t tag_tables(step_context<Record>& step)
{
    return register_listed_entries(step.statement.tables, step.context);
}

// Takes the tags from the statement and everything else from the context, so the entries have to
// be registered first.
template <typename Record>
zdr_error_t tag_check(step_context<Record>& step)
{
    return check_tags(step.context, step.statement.tags);
}

zdr_error_t get_tags_columns(step_context<ast::parsed_get_tags>& step)
{
    return declare_get_tags_columns(step.context);
}

zdr_error_t check_copy(step_context<ast::parsed_copy_select>& step)
{
    return check_copy_statement(step.statement, step.context.messages);
}

// Puts the IMPORT target into the context, where the shared column listing step finds it; the push
// mode and file source checks come after that listing.
zdr_error_t import_target(step_context<ast::parsed_import_table>& step)
{
    return add_import_target(step.statement, step.context);
}

zdr_error_t import_push_mode(step_context<ast::parsed_import_table>& step)
{
    return check_import_push_mode(step.statement, step.context);
}

zdr_error_t import_source(step_context<ast::parsed_import_table>& step)
{
    return check_import_source(step.statement, step.context);
}

// The ranges COPY reads: the embedded SELECT's IN clause, normalised.
zdr_error_t copy_time_ranges(step_context<ast::parsed_copy_select>& step)
{
    return resolve_time_ranges(step.statement.select.time_ranges, step.context);
}

// The drivers: one row per statement kind, its steps in order. A kind
// without a row of its own has nothing to analyse (code 0, the context
// untouched but for its kind).
template <typename Record>
struct analysis_driver {
    // The type and the size 0 are spelled out because an empty list gives std::array nothing to
    // deduce them from. Statement types such as PUT or NUKE, which have no specialisation, use
    // this table. A new statement type therefore compiles without a driver and goes unanalysed
    // until one is added.
    static constexpr std::array<analysis_step_entry<Record>, 0> steps{};
};

// std::array deduces its element type from the entries, so all of them must be for the same
// Record; a step instantiated for another statement type does not compile here.
template <>
struct analysis_driver<ast::parsed_alter_table> {
    static constexpr std::array steps{
        built_step("duplicate column names", check_duplicate_columns<ast::parsed_alter_table>),
        built_step("transaction", statement_transaction<ast::parsed_alter_table>),
        built_step("table resolution", find_sources<ast::parsed_alter_table>),
        built_step("table registration", register_tables<ast::parsed_alter_table>),
        built_step("column listing", list_columns<ast::parsed_alter_table>),
    };
};

// No column listing: analysis stops once the tables are registered.
template <>
struct analysis_driver<ast::parsed_show_table> {
    static constexpr std::array steps{
        built_step("transaction", statement_transaction<ast::parsed_show_table>),
        built_step("table resolution", find_sources<ast::parsed_show_table>),
        built_step("named-table registration", register_tables<ast::parsed_show_table>),
    };
};

template <>
struct analysis_driver<ast::parsed_show_tables> {
    static constexpr std::array steps{built_step("transaction", statement_transaction<ast::parsed_show_tables>)};
};

// Uses register_dropped_tables in place of the shared step, so that IF EXISTS reaches the
// registration. Columns are not listed, as no later step refers to them.
template <>
struct analysis_driver<ast::parsed_drop_table> {
    static constexpr std::array steps{
        built_step("transaction", statement_transaction<ast::parsed_drop_table>),
        built_step("table resolution", find_sources<ast::parsed_drop_table>),
        built_step("table registration", register_dropped_tables),
    };
};

// The order follows what each step reads. The condition refers to columns, so it comes after the
// listing; FIND values and symbol literals work on the analysed condition, so they come after it;
// WHERE DUPLICATE is checked last, with the context complete.
template <>
struct analysis_driver<ast::parsed_delete> {
    static constexpr std::array steps{
        built_step("transaction", statement_transaction<ast::parsed_delete>),
        built_step("table resolution", find_sources<ast::parsed_delete>),
        built_step("table registration", register_tables<ast::parsed_delete>),
        built_step("column listing", list_columns<ast::parsed_delete>),
        built_step("condition", change_condition<ast::parsed_delete>),
        built_step("FIND in the condition", condition_find_values<ast::parsed_delete>),
        built_step("symbol literals", where_symbol_literals<ast::parsed_delete>),
        built_step("WHERE DUPLICATE", where_duplicate),
    };
};

// Same chain as DELETE, with the SET assignments checked once the columns are known and before the
// condition, and without the WHERE DUPLICATE step.
template <>
struct analysis_driver<ast::parsed_update> {
    static constexpr std::array steps{
        built_step("transaction", statement_transaction<ast::parsed_update>),
        built_step("table resolution", find_sources<ast::parsed_update>),
        built_step("table registration", register_tables<ast::parsed_update>),
        built_step("column listing", list_columns<ast::parsed_update>),
        built_step("SET assignments", update_assignments),
        built_step("condition", change_condition<ast::parsed_update>),
        built_step("FIND in the condition", condition_find_values<ast::parsed_update>),
        built_step("symbol literals", where_symbol_literals<ast::parsed_update>),
    };
};

// ATTACH TAGS and DETACH TAGS take the same steps.
template <typename Record>
struct tag_link_driver {
    using record = Record;
    static constexpr std::array steps{
        built_step("transaction", statement_transaction<record>),
        built_step("table resolution", find_sources<record>),
        built_step("named-table registration", tag_tables<record>),
        built_step("tag check", tag_check<record>),
    };
};

// Inheriting brings in the static steps member, so driver_steps finds
// analysis_driver<Record>::steps just as it does for a table written out in place.
template <>
struct analysis_driver<ast::parsed_attach_tags> : tag_link_driver<ast::parsed_attach_tags> {};

template <>
struct analysis_driver<ast::parsed_detach_tags> : tag_link_driver<ast::parsed_detach_tags> {};

// Shares the first three steps with ATTACH and DETACH TAGS, but has no tags of its own to check
// and declares result columns instead.
template <>
struct analysis_driver<ast::parsed_get_tags> {
    using record = ast::parsed_get_tags;
    static constexpr std::array steps{
        built_step("transaction", statement_transaction<record>),
        built_step("table resolution", find_sources<record>),
        built_step("named-table registration", tag_tables<record>),
        built_step("GET TAGS result columns", get_tags_columns),
    };
};

// Has no transaction or table step: the statement is checked first, then the time ranges of the
// embedded SELECT are resolved into the context.
template <>
struct analysis_driver<ast::parsed_copy_select> {
    static constexpr std::array steps{built_step("COPY statement", check_copy),
                                      built_step("time ranges", copy_time_ranges)};
};

zdr_error_t check_aggregated_definition(step_context<ast::parsed_create_aggregated_table>& step)
{
    return check_aggregated_table_definition(step.statement, step.context.messages);
}

zdr_error_t check_aggregated_select(step_context<ast::parsed_create_aggregated_table>& step)
{
    return check_aggregated_table_select(step.statement, step.context.messages);
}

// All three checks read only the statement and write only messages, so no transaction is opened
// and the context gets no tables.
template <>
struct analysis_driver<ast::parsed_create_aggregated_table> {
    static constexpr std::array steps{
        built_step("duplicate column names", check_duplicate_columns<ast::parsed_create_aggregated_table>),
        built_step("aggregated table definition", check_aggregated_definition),
        built_step("aggregated table selection", check_aggregated_select)};
};

template <>
struct analysis_driver<ast::parsed_create_table> {
    static constexpr std::array steps{
        built_step("duplicate column names", check_duplicate_columns<ast::parsed_create_table>)};
    // AS SELECT: its SELECT is analysed where its output is described, by
    // the statement's executor (select_output_description.hpp).
    static constexpr std::array<analysis_step_entry<ast::parsed_create_table>, 0> select_source_steps{};
};

// The target is registered by its own step, with no FIND resolution before it. Columns are listed
// after that and before the two IMPORT checks.
template <>
struct analysis_driver<ast::parsed_import_table> {
    using record = ast::parsed_import_table;
    static constexpr std::array steps{
        built_step("transaction", statement_transaction<record>),
        built_step("target table", import_target),
        built_step("column listing", list_columns<record>),
        built_step("push mode", import_push_mode),
        built_step("file source", import_source),
    };
};

template <>
struct analysis_driver<ast::parsed_insert_table> {
    // INSERT with VALUES (kind 2).
    static constexpr std::array steps{
        built_step("duplicate column names", check_duplicate_columns<ast::parsed_insert_table>),
        built_step("transaction", statement_transaction<ast::parsed_insert_table>),
        built_step("target table", register_insert_table),
        built_step("column listing", list_columns<ast::parsed_insert_table>),
        built_step("values", insert_values),
    };
    // INSERT with a SELECT (kind 1).
    static constexpr std::array select_source_steps{built_step("SELECT source", analyze_insert_source)};
};

template <>
struct analysis_driver<ast::parsed_select> {
    // The second entry looks at the select list the first one fills. The list is still empty
    // before the driver has run, so swapping the two would make the test hold for every SELECT.
    static constexpr std::array steps{
        built_step("SELECT driver", analyze_select),
        unbuilt_step("SELECT", lacks_select_list),
    };
};

// Users, access rights and user properties.
template <typename Record>
struct transaction_only_driver {
    // These statements name no tables, so opening the transaction is all the analysis they need.
    static constexpr std::array steps{built_step("transaction", open_statement_transaction<Record>)};
};
template <>
struct analysis_driver<ast::parsed_create_user> : transaction_only_driver<ast::parsed_create_user> {};
template <>
struct analysis_driver<ast::parsed_drop_user> : transaction_only_driver<ast::parsed_drop_user> {};
template <>
struct analysis_driver<ast::parsed_alter_user> : transaction_only_driver<ast::parsed_alter_user> {};
template <>
struct analysis_driver<ast::parsed_reload_user_config> : transaction_only_driver<ast::parsed_reload_user_config> {};

// GRANT and REVOKE name the tables they apply to, so FIND sources are resolved and the tables
// registered, but no columns are listed.
template <typename Record>
struct named_tables_driver {
    static constexpr std::array steps{built_step("transaction", open_statement_transaction<Record>),
                                      built_step("table resolution", find_sources<Record>),
                                      built_step("named tables", register_statement_tables<Record>)};
};
template <>
struct analysis_driver<ast::parsed_grant> : named_tables_driver<ast::parsed_grant> {};
template <>
struct analysis_driver<ast::parsed_revoke> : named_tables_driver<ast::parsed_revoke> {};

// The steps of GRANT and REVOKE plus result columns, since this statement returns rows.
template <>
struct analysis_driver<ast::parsed_show_grants> {
    static constexpr std::array steps{
        built_step("transaction", open_statement_transaction<ast::parsed_show_grants>),
        built_step("table resolution", find_sources<ast::parsed_show_grants>),
        built_step("named tables", register_statement_tables<ast::parsed_show_grants>),
        built_step("result columns", declare_columns<declare_show_grants_columns, ast::parsed_show_grants>)};
};

template <>
struct analysis_driver<ast::parsed_show_users> {
    static constexpr std::array steps{
        built_step("transaction", open_statement_transaction<ast::parsed_show_users>),
        built_step("result columns", declare_columns<declare_show_users_columns, ast::parsed_show_users>)};
};

// Declares its result columns without opening a transaction, unlike SHOW USERS and SHOW GRANTS.
template <>
struct analysis_driver<ast::parsed_show_user_properties> {
    static constexpr std::array steps{built_step(
        "result columns", declare_columns<declare_show_user_properties_columns, ast::parsed_show_user_properties>)};
};

// Table maintenance.
template <>
struct analysis_driver<ast::parsed_repair_table> {
    using record = ast::parsed_repair_table;
    // REPAIR passes true to both the registration and the column listing, where TRIM and ANALYZE
    // pass false or leave the default. The two flags belong to one statement, so look at both when
    // changing either.
    static constexpr std::array steps{built_step("transaction", open_statement_transaction<record>),
                                      built_step("table resolution", find_sources<record>),
                                      built_step("tables", register_maintained_statement_tables<record, true>),
                                      built_step("column listing", list_statement_columns<record, true>),
                                      built_step("result columns", declare_columns<declare_repair_columns, record>)};
};

template <>
struct analysis_driver<ast::parsed_trim> {
    using record = ast::parsed_trim;
    static constexpr std::array steps{built_step("transaction", open_statement_transaction<record>),
                                      built_step("table resolution", find_sources<record>),
                                      built_step("tables", register_maintained_statement_tables<record, false>),
                                      built_step("column listing", list_statement_columns<record>),
                                      built_step("result columns", declare_columns<declare_trim_columns, record>)};
};

template <>
struct analysis_driver<ast::parsed_analyze> {
    using record = ast::parsed_analyze;
    static constexpr std::array steps{built_step("transaction", open_statement_transaction<record>),
                                      built_step("table resolution", find_sources<record>),
                                      built_step("tables", register_maintained_statement_tables<record, false>),
                                      built_step("column listing", list_statement_columns<record>),
                                      built_step("result columns", declare_columns<declare_analyze_columns, record>)};
};

// Registers its tables through the same step as the access-right statements and lists no columns,
// unlike REPAIR, TRIM and ANALYZE.
template <>
struct analysis_driver<ast::parsed_show_disk_usage> {
    using record = ast::parsed_show_disk_usage;
    static constexpr std::array steps{
        built_step("transaction", open_statement_transaction<record>),
        built_step("table resolution", find_sources<record>),
        built_step("named tables", register_statement_tables<record>),
        built_step("result columns", declare_columns<declare_disk_usage_columns, record>)};
};

// The span refers to a static constexpr array, so it stays valid after the call. For INSERT and
// CREATE TABLE the plain overloads below win over this template. They must be declared before
// analyze: its argument types live in namespace ast, so argument-dependent lookup would not find
// overloads declared later, and this template would silently be used.
template <typename Record>
std::span<const analysis_step_entry<Record>> driver_steps(const Record&)
{
    return analysis_driver<Record>::steps;
}

// INSERT has one driver per source of its rows.
std::span<const analysis_step_entry<ast::parsed_insert_table>> driver_steps(const ast::parsed_insert_table& statement)
{
    using row = analysis_driver<ast::parsed_insert_table>;
    if (statement.select) return row::select_source_steps;
    return row::steps;
}

std::span<const analysis_step_entry<ast::parsed_create_table>> driver_steps(const ast::parsed_create_table& statement)
{
    using row = analysis_driver<ast::parsed_create_table>;
    // With AS SELECT the span is empty, so even the duplicate column check is not run at this
    // point.
    if (statement.select) return row::select_source_steps;
    return row::steps;
}

// The kind analysis records: SELECT (1) for INSERT ... SELECT, INSERT (2)
// for INSERT ... VALUES; none for ORDERBOOK and SLIPPAGE.
struct kind_visitor {
    // There is no catch-all overload, so a statement type added to the statement list needs its
    // own line here. That differs from analysis_driver, whose primary template accepts any type.
    statement_kind operator()(const ast::parsed_alter_table&) const noexcept { return statement_kind::alter_table; }
    statement_kind operator()(const ast::parsed_alter_user&) const noexcept { return statement_kind::alter_user; }
    statement_kind operator()(const ast::parsed_analyze&) const noexcept { return statement_kind::analyze; }
    statement_kind operator()(const ast::parsed_attach_tags&) const noexcept { return statement_kind::attach_tags; }
    statement_kind operator()(const ast::parsed_copy_select&) const noexcept { return statement_kind::copy; }
    statement_kind operator()(const ast::parsed_create_aggregated_table&) const noexcept
    {
        return statement_kind::create_aggregated_table;
    }
    statement_kind operator()(const ast::parsed_create_table&) const noexcept { return statement_kind::create_table; }
    statement_kind operator()(const ast::parsed_create_user&) const noexcept { return statement_kind::create_user; }
    statement_kind operator()(const ast::parsed_delete&) const noexcept { return statement_kind::delete_; }
    statement_kind operator()(const ast::parsed_detach_tags&) const noexcept { return statement_kind::detach_tags; }
    statement_kind operator()(const ast::parsed_drop_table&) const noexcept { return statement_kind::drop_table; }
    statement_kind operator()(const ast::parsed_drop_user&) const noexcept { return statement_kind::drop_user; }
    statement_kind operator()(const ast::parsed_drop_user_properties&) const noexcept
    {
        return statement_kind::drop_user_properties;
    }
    statement_kind operator()(const ast::parsed_get_tags&) const noexcept { return statement_kind::get_tags; }
    statement_kind operator()(const ast::parsed_grant&) const noexcept { return statement_kind::grant; }
    statement_kind operator()(const ast::parsed_import_table&) const noexcept { return statement_kind::import; }
    // Follows the same test as driver_steps, so the recorded kind and the chosen steps agree: an
    // INSERT with a SELECT is recorded as a select and runs select_source_steps.
    statement_kind operator()(const ast::parsed_insert_table& s) const noexcept
    {
        return s.select ? statement_kind::select : statement_kind::insert;
    }
    statement_kind operator()(const ast::parsed_nuke&) const noexcept { return statement_kind::nuke; }
    statement_kind operator()(const ast::parsed_orderbook&) const noexcept { return statement_kind::none; }
    statement_kind operator()(const ast::parsed_put&) const noexcept { return statement_kind::put; }
    statement_kind operator()(const ast::parsed_reload_user_config&) const noexcept
    {
        return statement_kind::reload_user_config;
    }
    statement_kind operator()(const ast::parsed_repair_table&) const noexcept { return statement_kind::repair_table; }
    statement_kind operator()(const ast::parsed_revoke&) const noexcept { return statement_kind::revoke; }
    statement_kind operator()(const ast::parsed_select&) const noexcept { return statement_kind::select; }
    statement_kind operator()(const ast::parsed_set_user_properties&) const noexcept
    {
        return statement_kind::set_user_properties;
    }
    statement_kind operator()(const ast::parsed_show_disk_usage&) const noexcept
    {
        return statement_kind::show_disk_usage;
    }
    statement_kind operator()(const ast::parsed_show_grants&) const noexcept { return statement_kind::show_grants; }
    statement_kind operator()(const ast::parsed_show_table&) const noexcept { return statement_kind::show_table; }
    statement_kind operator()(const ast::parsed_show_tables&) const noexcept { return statement_kind::show_tables; }
    statement_kind operator()(const ast::parsed_show_user_properties&) const noexcept
    {
        return statement_kind::show_user_properties;
    }
    statement_kind operator()(const ast::parsed_show_users&) const noexcept { return statement_kind::show_users; }
    statement_kind operator()(const ast::parsed_slippage&) const noexcept { return statement_kind::none; }
    statement_kind operator()(const ast::parsed_trim&) const noexcept { return statement_kind::trim_table; }
    statement_kind operator()(const ast::parsed_update&) const noexcept { return statement_kind::update; }
};

// Common body of all build_prerequest overloads. Exceptions derived from std::exception are turned
// into codes here, so callers handle one form of failure. The context is not rolled back: what
// earlier steps wrote stays in it when a later one fails.
template <typename Record>
zdr_error_t analyze(query_host& host, const Record& statement, analysis_context& context)
{
    // Set before any step runs, so steps can read the kind and it is recorded even when analysis
    // fails.
    context.kind = kind_visitor{}(statement);
    // Declared outside the try block because the step context reports into it and the handlers
    // overwrite it.
    zdr_error_t result = zdr_e_ok;
    try {
        step_context<Record> step{result, host, statement, context};
        run_steps(step, driver_steps(statement));
    } catch (const api_exception& e) {
        // A failure a step could not return (constant folding's refusals):
        // its code, and its text when it has one.
        log::detail::log_message(log::level::error, "exception caught during prerequest building: {}", e.what());
        result = e.code();
        if (!e.message().empty()) context.messages.push_back(e.message());
    } catch (const std::exception& e) {
        log::detail::log_message(log::level::error, "exception caught during prerequest building: {}", e.what());
        // The exception's text goes to the log only; the caller gets a general internal code and
        // no message.
        result = zdr_e_internal_local;
    }
    return result;
}

} // namespace build_prerequest_detail

// Defines one build_prerequest overload per statement type. Each instantiates analyze for its
// record and with it that record's driver, so the macro has to be expanded after all
// analysis_driver specialisations.
#define ZDR_QUERY_DEFINE_BUILD_PREREQUEST(record)                                                                      \
    zdr_error_t build_prerequest(query_host& host, const ast::record& statement, analysis_context& context)            \
    {                                                                                                                  \
        return build_prerequest_detail::analyze(host, statement, context);                                             \
    }
ZDR_QUERY_FOR_EACH_STATEMENT(ZDR_QUERY_DEFINE_BUILD_PREREQUEST)
#undef ZDR_QUERY_DEFINE_BUILD_PREREQUEST

} // namespace zdr::query
