/*
 * Turns a prepared record into a table_creation and hands it to the host's cluster operations,
 * directly or inside a transaction. The plain and AS SELECT paths converge on one
 * prepared_create_table, so the name and column checks are written once and run before the first
 * cluster call. Creation with tags needs a transaction because table and tags are two operations
 * that must stand or fall together. The aggregated path skips those checks and uses a transaction
 * even without tags.
 */
#include "zdr/query/executors/create_table.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

namespace zdr::query {

namespace {

// The plain record of the AS SELECT path: the derived columns, checked.
zdr_error_t prepare_from_select(const create_table_frame& frame, prepared_create_table& out)
{
    // The frame's from_select and result must both be set here, and derived_columns must already
    // hold the SELECT's result columns.
    const prepared_create_table_from_select& source = *frame.from_select;
    const std::vector<column_description>& definitions = frame.result->derived_columns;
    auto checked = check_column_definitions(definitions, frame.result->messages);
    if (!checked) return checked.error();
    out.if_not_exists = source.if_not_exists;
    out.table = source.table;
    out.shard_size = source.shard_size;
    out.ttl = source.ttl;
    out.tags = source.tags;
    out.columns = std::move(*checked);
    // Looked up in the definitions because the checked columns leave $timestamp out.
    out.has_timestamp = std::any_of(definitions.begin(), definitions.end(),
                                    [](const column_description& c) { return c.name == timestamp_column_name; });
    out.kind_flags = timestamped_table_flags;
    return zdr_e_ok;
}

// Tags are attached only if the creation did not fail. Once a transaction is open, both outcomes
// reach finish, which is given the first failure code or the last success, and its result is what
// the caller gets.
zdr_error_t create_with_tags(const create_table_frame& frame, const prepared_create_table& prepared,
                             const table_creation& creation)
{
    std::unique_ptr<cluster_transaction> transaction;
    const zdr_error_t opened = frame.host.cluster.begin_transaction(transaction);
    if (is_failure(opened) || !transaction) return is_failure(opened) ? opened : zdr_e_internal_local;
    zdr_error_t code = transaction->create_table(creation);
    if (!is_failure(code)) code = transaction->attach_tags(prepared.table, prepared.tags);
    return transaction->finish(code);
}

} // namespace

bool check_reserved_column_name(const create_table_frame& frame, std::string_view name)
{
    // At most one trailing zero byte is dropped, so "$a" followed by a zero is reported as '$a',
    // and a lone zero byte counts as empty.
    if (!name.empty() && name.back() == '\0') name.remove_suffix(1);
    if (name.empty() || name.front() != '$') return false;
    frame.result->messages.push_back(fmt::format("Got reserved column '{}'.", name));
    return true;
}

zdr_error_t execute_create_table(const create_table_frame& frame)
{
    // Declared outside the branch because prepared, and later creation.table, point into it until
    // the cluster call returns.
    prepared_create_table from_select;
    const prepared_create_table* prepared = frame.plain;
    if (frame.from_select != nullptr) {
        const zdr_error_t code = prepare_from_select(frame, from_select);
        if (is_failure(code)) return code;
        prepared = &from_select;
    }
    if (prepared == nullptr) return zdr_e_internal_local;

    const std::string& name = prepared->table.name;
    // Must precede the test of name.front() below, which is undefined on an empty string.
    if (name.empty()) return zdr_e_invalid_argument;
    // A table name is an entry name: one over the limit would be cut by the
    // layers below, and two long names would then share one table.
    if (name.size() > max_table_name_length) {
        frame.result->messages.push_back(
            fmt::format("Got too big table name (max {} characters).", max_table_name_length));
        return zdr_e_alias_too_long;
    }
    if (prepared->columns.empty()) {
        // has_timestamp only selects the message: $timestamp is never in columns, so a table with
        // nothing else arrives here with an empty list.
        frame.result->messages.emplace_back(prepared->has_timestamp
                                                ? "Cannot create table with only the $timestamp column."
                                                : "Cannot create table without columns.");
        return zdr_e_invalid_argument;
    }
    if (name.front() == '$') {
        frame.result->messages.push_back(fmt::format("Got reserved table name '{}'.", name));
        return zdr_e_reserved_alias;
    }
    for (const checked_column& column : prepared->columns) {
        // Stops at the first reserved name, so one message is added even if both names, or several
        // columns, start with '$'.
        if (check_reserved_column_name(frame, column.name) || check_reserved_column_name(frame, column.symbol_table))
            return zdr_e_reserved_alias;
    }

    table_creation creation;
    creation.table = &prepared->table;
    creation.shard_size = prepared->shard_size;
    creation.ttl = prepared->ttl;
    creation.columns = prepared->columns;
    creation.has_timestamp = prepared->has_timestamp;
    creation.if_not_exists = prepared->if_not_exists;
    creation.kind_flags = prepared->kind_flags;

    if (prepared->tags.empty()) return frame.host.cluster.create_table(creation);
    return create_with_tags(frame, *prepared, creation);
}

zdr_error_t execute_create_aggregated_table(query_host& host, const prepared_create_aggregated_table& prepared)
{
    table_creation creation;
    creation.table = &prepared.table;
    creation.shard_size = unbounded_shard_size;
    creation.ttl = prepared.ttl;
    creation.columns = prepared.columns;
    creation.has_timestamp = true;
    creation.if_not_exists = prepared.if_not_exists;
    creation.kind_flags = timestamped_table_flags;
    // Points into the caller's record, as creation.table does, so prepared must stay alive and
    // unchanged until finish returns.
    creation.aggregation = &prepared.definition;
    std::unique_ptr<cluster_transaction> transaction;
    const zdr_error_t opened = host.cluster.begin_transaction(transaction);
    if (is_failure(opened) || !transaction) return is_failure(opened) ? opened : zdr_e_internal_local;
    zdr_error_t code = transaction->create_table(creation);
    // IF NOT EXISTS accepts the existing table, unchanged; its tags are
    // attached all the same.
    if (code == zdr_e_alias_already_exists && prepared.if_not_exists) code = zdr_e_ok;
    // Runs after the code was reset for an accepted existing table; otherwise that code would skip
    // the tags and be passed to finish.
    if (!is_failure(code) && !prepared.tags.empty()) code = transaction->attach_tags(prepared.table, prepared.tags);
    return transaction->finish(code);
}

} // namespace zdr::query
