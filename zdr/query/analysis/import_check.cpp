/*
 * Vets an IMPORT statement step by step and leaves an opened file reader in the context.
 * add_import_target enters the table that check_import_source later takes from context.tables, and
 * that entry's column listing must be filled in between, because both the CSV reader's setup and
 * check_import_header read it. A failing step returns its code at once, mostly with a message
 * appended to context.messages.
 */
#include "zdr/query/analysis/import_check.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zdr/files/csv_reader.hpp"
#include "zdr/files/parquet_import_reader.hpp"
#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

zdr_error_t add_import_target(const ast::parsed_import_table& statement, analysis_context& context)
{
    if (statement.table_name.empty()) return zdr_e_invalid_argument;
    statement_table entry;
    entry.table = make_entry_id(statement.table_name);
    entry.alias = entry.table;
    entry.parts = table_part_from;
    context.tables.try_emplace(statement.table_name, std::move(entry));
    return zdr_e_ok;
}

// Names the two refused modes and lets the rest through, so a mode added to the enum later is
// accepted until it gets a test here.
zdr_error_t check_import_push_mode(const ast::parsed_import_table& statement, analysis_context& context)
{
    if (statement.push_mode == zdr_exp_batch_push_transactional)
        return report_rule(context.messages, zdr_e_invalid_argument,
                           "Transactional IMPORT push mode is not supported. Use FAST or ASYNC instead.");
    if (statement.push_mode == zdr_exp_batch_push_truncate)
        return report_rule(context.messages, zdr_e_invalid_argument,
                           "Truncate IMPORT push mode is not supported. Use FAST or ASYNC instead.");
    return zdr_e_ok;
}

// With declared columns a and b, the names $timestamp, a, b pass in whatever order, as 3 = 2 + 1,
// while $timestamp, a gives "expected 3, got 2".
zdr_error_t check_import_header(std::span<const std::string> names, const statement_table& table,
                                analysis_context& context)
{
    if (std::find(names.begin(), names.end(), kernel::timestamp_column_name) == names.end())
        return report_rule(context.messages, zdr_e_invalid_argument, "Could not find column '$timestamp'.");
    for (const std::string& name : names) {
        // Special names are not looked up among the declared columns but still count below:
        // $timestamp, $x, a, b is refused as 4 names against 3.
        if (!name.empty() && name.front() == '$') continue;
        if (table.find_column(name) == nullptr)
            return report_rule(context.messages, zdr_e_invalid_argument, "Could not find column '{}'.", name);
    }
    const std::size_t declared = table.columns ? table.columns->columns.size() : 0;
    if (names.size() != declared + 1)
        return report_rule(context.messages, zdr_e_invalid_argument,
                           "Column count does not match: expected {}, got {}.", declared + 1, names.size());
    return zdr_e_ok;
}

zdr_error_t check_import_source(const ast::parsed_import_table& statement, analysis_context& context)
{
    if (context.tables.size() != 1)
        return report_rule(context.messages, zdr_e_not_implemented, "Expected exactly one table.");
    // begin() can be dereferenced only because the size test above has passed.
    const statement_table& table = context.tables.begin()->second;
    // A general table keeps no row times: IMPORT, which writes by them,
    // is refused without a message.
    if (table.general()) return zdr_e_not_implemented;
    if (statement.uris.size() != 1)
        return report_rule(context.messages, zdr_e_not_implemented, "Expected exactly one URI.");
    const std::string& uri = statement.uris.front();
    std::error_code ec;
    // The error_code overload reports a failure without throwing, and a path that cannot be
    // examined gets the same message as a missing one.
    const std::filesystem::file_status st = std::filesystem::status(uri, ec);
    if (ec || !std::filesystem::exists(st))
        return report_rule(context.messages, zdr_e_invalid_argument, "File '{}' does not exist.", uri);

    std::shared_ptr<files::import_reader> reader;
    zdr_error_t opened = zdr_e_ok;
    bool check_header = true;
    switch (statement.format.format) {
    case ast::file_kind::csv:
    case ast::file_kind::tsv: {
        std::vector<std::pair<std::string, std::uint64_t>> by_index;
        if (table.columns)
            for (const auto& [name, info] : table.columns->columns) by_index.emplace_back(name, info.index);
        auto csv = std::make_shared<files::csv_reader>();
        opened = csv->open(uri, statement.format.delimiter, statement.format.quote, statement.format.header, by_index);
        check_header = statement.format.header;
        // Handed over even when open failed, since the failure branch below reads last_error
        // through `reader`.
        reader = std::move(csv);
        break;
    }
    case ast::file_kind::parquet: {
        auto parquet = std::make_shared<files::parquet_import_reader>();
        opened = parquet->open(uri);
        reader = std::move(parquet);
        break;
    }
    default: return zdr_e_ok;
    }
    if (is_failure(opened)) {
        append_nonempty_message(context.messages, fmt::format("Failed to initialize file reader for '{}'.", uri));
        append_nonempty_message(context.messages, reader->last_error());
        return opened;
    }
    // Stored before the header check, so a refused header still leaves the reader in the context.
    context.import_reader = reader;
    if (!check_header || reader->column_names().empty()) return zdr_e_ok;
    return check_import_header(reader->column_names(), table, context);
}

} // namespace zdr::query
