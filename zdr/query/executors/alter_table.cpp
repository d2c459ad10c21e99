/*
 * Runs an ALTER TABLE on the statement's tables within one cluster transaction.
 * execute_alter_table opens it, lets alter_body apply the adds, drops, renames and ttl in that
 * order, and passes the resulting code to finish. Each step walks context.analysis.tables and
 * stops at the first failure, usually leaving a message in the statement. Erasing the data of
 * dropped columns happens outside the transaction, so the drop step checks its names and columns
 * for all tables first.
 */
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/executors/table_statements.hpp"
#include "zdr/query/table_changes.hpp"

namespace zdr::query {

namespace {

// The message of a failed change of one table: an absent table is named as
// such whatever the phase.
void report_table_failure(query_context& context, zdr_error_t code, std::string_view name, std::string_view what)
{
    // `what` is itself a format string with a place for the table's name. It is parsed at run
    // time, so a malformed one throws instead of failing the build.
    if (code == zdr_e_alias_not_found)
        context.statement.messages.push_back(fmt::format("Could not find table '{}'.", name));
    else
        context.statement.messages.push_back(fmt::format(fmt::runtime(what), name));
}

// Adds the same columns to each table. On a failure the tables before it already have their change
// in `tx`; nothing is undone here, and the code travels up to finish.
zdr_error_t add_table_columns(query_context& context, const prepared_alter_table& prepared, cluster_transaction& tx)
{
    for (const auto& [name, table] : context.analysis.tables) {
        const zdr_error_t code = tx.add_columns(table.table, prepared.added);
        if (code != zdr_e_ok) {
            report_table_failure(context, code, name, "Could not insert columns into table '{}'.");
            return code;
        }
    }
    return zdr_e_ok;
}

// Looks at the names alone, without any table, so a bad name stops the statement before anything
// is erased.
zdr_error_t check_dropped_names(query_context& context, const prepared_alter_table& prepared)
{
    for (const std::string& column : prepared.dropped) {
        // Must come before the next test, because front() on an empty string is undefined. This
        // case leaves no message.
        if (column.empty()) return zdr_e_invalid_argument;
        if (column.front() == '$') {
            context.statement.messages.push_back(fmt::format("Got reserved column '{}'.", column));
            return zdr_e_reserved_alias;
        }
    }
    return zdr_e_ok;
}

// Every table's columns are found before any data is erased: the
// erase is not part of the transaction, so a table that lacks a
// column must stop the statement before the tables before it lose
// their rows' values.
zdr_error_t find_erased_columns(query_context& context, const prepared_alter_table& prepared,
                                std::vector<table_change>& changes)
{
    const statement_tables& tables = context.analysis.tables;
    changes.reserve(tables.size());
    for (const auto& [name, table] : tables) {
        table_change& change = changes.emplace_back();
        change.kind = table_change_kind::erase_columns;
        change.table = table.table;
        // Points into the analysis instead of copying, so the analysis must outlive the changes.
        // Null when the table's columns are not known.
        change.columns = table.columns ? &*table.columns : nullptr;
        for (const std::string& column : prepared.dropped) {
            const kernel::column_info* info = table.find_column(column);
            if (info == nullptr) {
                context.statement.messages.push_back(
                    fmt::format("Table '{}' does not contain column '{}'.", name, column));
                return zdr_e_column_not_found;
            }
            // The erase names columns by index, while remove_columns later takes them by name.
            change.erased_columns.push_back(info->index);
        }
    }
    return zdr_e_ok;
}

zdr_error_t drop_table_columns(query_context& context, const prepared_alter_table& prepared, cluster_transaction& tx)
{
    if (const zdr_error_t code = check_dropped_names(context, prepared); code != zdr_e_ok) return code;
    std::vector<table_change> changes;
    if (const zdr_error_t code = find_erased_columns(context, prepared, changes); code != zdr_e_ok) return code;
    // `changes` was filled by a walk over these same tables, one entry each, so the iterator keeps
    // step with the loop below. Skipping a table in only one of the two loops would erase columns
    // of the wrong table.
    auto change = changes.begin();
    for (const auto& [name, table] : context.analysis.tables) {
        // The columns' data goes first, on every node; then the columns
        // leave the description. The erased data is not part of the
        // transaction: a later failure does not bring it back.
        if (const zdr_error_t code = context.host.cluster.change_rows(*change++); code != zdr_e_ok) {
            context.statement.messages.push_back(fmt::format("Could not delete from table '{}'.", name));
            return code;
        }
        // Each table is finished before the next one starts. With tables a and b, a failure at b
        // finds the data of a already erased, although the removal of its columns is still only
        // part of `tx`.
        if (const zdr_error_t code = tx.remove_columns(table.table, prepared.dropped); code != zdr_e_ok) {
            report_table_failure(context, code, name, "Could not drop columns of table '{}'.");
            return code;
        }
    }
    return zdr_e_ok;
}

// Applies the whole list of renames to each table, so a table that cannot take them fails the
// statement.
zdr_error_t rename_table_columns(query_context& context, const prepared_alter_table& prepared, cluster_transaction& tx)
{
    for (const auto& [name, table] : context.analysis.tables) {
        if (const zdr_error_t code = tx.rename_columns(table.table, prepared.renamed); code != zdr_e_ok) {
            report_table_failure(context, code, name, "Could not rename columns of table '{}'.");
            return code;
        }
    }
    return zdr_e_ok;
}

// Dereferences prepared.ttl, so it may be called only when a ttl is present; alter_body tests
// that.
zdr_error_t set_table_ttls(query_context& context, const prepared_alter_table& prepared, cluster_transaction& tx)
{
    for (const auto& [name, table] : context.analysis.tables) {
        const zdr_error_t code = tx.set_table_ttl(table.table, *prepared.ttl);
        if (code != zdr_e_ok) {
            // Only an absent table gets a message here; other failures are told by their code
            // alone.
            if (code == zdr_e_alias_not_found)
                context.statement.messages.push_back(fmt::format("Could not find table '{}'.", name));
            return code;
        }
    }
    return zdr_e_ok;
}

// Runs only the parts the statement has. A failing part keeps the later ones from starting.
zdr_error_t alter_body(query_context& context, const prepared_alter_table& prepared, cluster_transaction& tx)
{
    if (!prepared.added.empty()) {
        if (const zdr_error_t code = add_table_columns(context, prepared, tx); code != zdr_e_ok) return code;
    }
    if (!prepared.dropped.empty()) {
        if (const zdr_error_t code = drop_table_columns(context, prepared, tx); code != zdr_e_ok) return code;
    }
    if (!prepared.renamed.empty()) {
        if (const zdr_error_t code = rename_table_columns(context, prepared, tx); code != zdr_e_ok) return code;
    }
    if (prepared.ttl) {
        if (const zdr_error_t code = set_table_ttls(context, prepared, tx); code != zdr_e_ok) return code;
    }
    return zdr_e_ok;
}

} // namespace

zdr_error_t execute_alter_table(query_context& context, const prepared_alter_table& prepared)
{
    // Refused before a transaction is opened, so there is nothing to finish on this path.
    if (prepared.added.empty() && prepared.dropped.empty() && prepared.renamed.empty() && !prepared.ttl) {
        context.statement.messages.emplace_back("no columns to add, drop, rename or no ttl");
        return zdr_e_invalid_argument;
    }
    std::unique_ptr<cluster_transaction> tx;
    const zdr_error_t opened = context.host.cluster.begin_transaction(tx);
    // A success code without a transaction object becomes an internal error, since `tx` is
    // dereferenced next.
    if (is_failure(opened) || !tx) return is_failure(opened) ? opened : zdr_e_internal_local;
    // The body runs first, as the argument. finish is called for success and failure alike, and
    // what it returns is the statement's result, so an error raised in finishing is reported too.
    const zdr_error_t code = tx->finish(alter_body(context, prepared, *tx));
    // Whatever the outcome, the next statement reads the tables' columns
    // from the cluster again (a push among them).
    for (const auto& [name, table] : context.analysis.tables) context.host.cluster.forget_table(table.table);
    return code;
}

} // namespace zdr::query
