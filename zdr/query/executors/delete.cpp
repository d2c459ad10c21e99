// DELETE: the tables one after another in name order, each by one erase
// request to every node of the ring:
//
//   WHERE DUPLICATE         erase duplicates, the table's key columns
//   no WHERE (or TRUE)      erase the ranges
//   any other condition     erase where, the condition qualified with the
//                           table; a condition the nodes cannot decide
//                           exactly (node_condition.hpp) is tested on the
//                           client over the rows read first, and the rows it
//                           holds for are erased by a condition naming each
//                           of them (client_rows.hpp), never a whole range
//
// `$table` in the condition is the table's name: each table's condition is
// folded with it first, so that `WHERE $table = 'a'` (over the tables of a
// FIND, say) erases every row of table a and asks nothing of the others.
//
// Without IN RANGE every table is erased over [1970-01-01, 5000-01-01), the
// range every read of the statement language covers. When a table fails
// after an earlier one was erased, the statement answers 0xb2000049 with the
// result table "table", "return code": 0 for the erased tables, the failing
// table's code, and 0xb1000021 for the tables not attempted.
#include <algorithm>
#include <array>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "zdr/query/analysis/find_conditions.hpp"
#include "zdr/query/analysis/step_context.hpp"
#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/executors/client_rows.hpp"
#include "zdr/query/executors/node_condition.hpp"
#include "zdr/query/executors/result_table.hpp"
#include "zdr/query/executors/row_changes.hpp"
#include "zdr/query/executors/table_statements.hpp"
#include "zdr/query/table_changes.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace {

// Rows one erase request names, when the client decided the condition.
constexpr std::size_t rows_per_erase = 512;

constexpr zdr_error_t skipped_after_error = static_cast<zdr_error_t>(0xb1000021u);

zdr_error_t partial_result(query_context& context, std::size_t failed, zdr_error_t code)
{
    const statement_tables& tables = context.analysis.tables;
    if (failed == 0 || tables.size() == 1) return code;
    result_table table{context, {"table", "return code"}};
    static constexpr std::array types{result_type::string, result_type::int64};
    const auto columns = table.group("delete", types);
    std::size_t i = 0;
    for (const auto& [name, entry] : tables) {
        const zdr_error_t outcome = i < failed ? zdr_e_ok : i == failed ? code : skipped_after_error;
        result_table::append_text(*columns[0], name);
        // The code as its 32-bit value, sign-extended.
        result_table::append_int64(*columns[1], static_cast<std::int32_t>(static_cast<std::uint32_t>(outcome)));
        ++i;
    }
    return zdr_e_partial_failure;
}

// One table's erase: the request, or the rows the client found the
// condition holds for (each a condition naming some of them), or nothing
// when the condition is FALSE for the table.
struct table_erase {
    table_change change;
    // Empty when the nodes decide the condition; none found: nothing to erase.
    std::optional<std::vector<conditional_expression>> client_rows;
    bool skipped = false;
};

// The key columns that WHERE DUPLICATE compares, after the row time (which
// duplicates agree on too).
zdr_error_t duplicate_keys(query_context& context, const ast::parsed_delete& statement, const std::string& name,
                           const statement_table& entry, table_change& change)
{
    change.keys.emplace_back(~std::uint64_t{0}, kernel::timestamp_column_name);
    if (statement.duplicates.kind == duplicate_type::all) {
        for (const auto& [column, info] : entry.columns->columns) change.keys.emplace_back(info.index, column);
    } else {
        for (const std::string& column : statement.duplicates.columns) {
            if (column == kernel::timestamp_column_name) continue;
            const kernel::column_info* info = entry.find_column(column);
            if (info == nullptr) {
                context.statement.messages.push_back(
                    fmt::format("WHERE DUPLICATE column '{}' is not present in table '{}'.", column, name));
                return zdr_e_column_not_found;
            }
            change.keys.emplace_back(info->index, column);
        }
    }
    std::sort(change.keys.begin() + 1, change.keys.end());
    return zdr_e_ok;
}

// The erase of one table: its kind, its condition, and the rows a condition
// the nodes cannot decide holds for, read and tested now.
zdr_error_t plan_table_erase(query_context& context, const ast::parsed_delete& statement, const std::string& name,
                             const statement_table& entry, const std::vector<zdr::time::time_range>& ranges,
                             table_erase& erase)
{
    const analysis_context& analysis = context.analysis;
    const bool duplicates = statement.duplicates.kind != duplicate_type::none;
    table_change& change = erase.change;
    change.table = entry.table;
    change.columns = &*entry.columns;
    change.ranges = ranges;
    const condition_table view{&entry.table, &entry.columns->columns, entry.alias.name};
    // `$table` is known per table: a condition it decides erases all of the
    // table's ranges or leaves the table alone, without a read. A FIND in
    // the condition whose tag names spell `$table` has a set of values for
    // each table.
    condition_truth truth = analysis.where_truth;
    conditional_expression where = with_find_values(analysis.where, entry.find_values);
    if (truth == condition_truth::evaluate && mentions_table_name(where)) {
        where = with_table_name(where, view);
        if (const bool* b = std::get_if<bool>(&where.storage()))
            truth = *b ? condition_truth::always_true : condition_truth::always_false;
    }
    if (truth == condition_truth::always_false && !duplicates) {
        erase.skipped = true;
        return zdr_e_ok;
    }
    if (duplicates) {
        change.kind = table_change_kind::erase_duplicates;
        if (const zdr_error_t code = duplicate_keys(context, statement, name, entry, change); code != zdr_e_ok)
            return code;
    } else if (truth == condition_truth::always_true) {
        change.kind = table_change_kind::erase_ranges;
    } else {
        change.kind = table_change_kind::erase_where;
        if (!decided_exactly_on_nodes(where, view)) {
            auto& named = erase.client_rows.emplace();
            if (const zdr_error_t code =
                    conditions_for_matching_rows(context, entry, ranges, where, rows_per_erase, named);
                is_failure(code)) {
                context.statement.messages.push_back(
                    fmt::format("Could not read the rows to delete from table '{}'.", name));
                return code;
            }
            return zdr_e_ok;
        }
    }
    if (change.kind != table_change_kind::erase_ranges) change.owned_condition = qualify_for_table(where, view);
    return zdr_e_ok;
}

// Sends one table's erase: one request, or one per block of rows the client
// found.
zdr_error_t send_table_erase(query_context& context, table_erase& erase)
{
    table_change& change = erase.change;
    if (auto& named = erase.client_rows) {
        zdr_error_t code = zdr_e_ok;
        for (conditional_expression& rows : *named) {
            change.owned_condition = std::move(rows);
            change.condition = &change.owned_condition;
            code = context.host.cluster.change_rows(change);
            if (code != zdr_e_ok) break;
        }
        return code;
    }
    change.condition = change.kind == table_change_kind::erase_ranges ? nullptr : &change.owned_condition;
    return context.host.cluster.change_rows(change);
}

} // namespace

zdr_error_t execute_delete(query_context& context, const ast::parsed_delete& statement)
{
    const analysis_context& analysis = context.analysis;
    if (analysis.where_truth == condition_truth::always_false) return zdr_e_ok;
    const std::vector<zdr::time::time_range> ranges = changed_time_ranges(analysis);

    // Every table's request is built first, the rows a condition the nodes
    // cannot decide holds for read and tested before any table is touched.
    std::vector<table_erase> erases;
    erases.reserve(analysis.tables.size());
    for (const auto& [name, entry] : analysis.tables) {
        if (const zdr_error_t code = check_listed_table(context, name, entry); code != zdr_e_ok) return code;
        if (const zdr_error_t code = plan_table_erase(context, statement, name, entry, ranges, erases.emplace_back());
            code != zdr_e_ok)
            return code;
    }

    for (std::size_t index = 0; index < erases.size(); ++index) {
        if (erases[index].skipped) continue;
        if (const zdr_error_t code = send_table_erase(context, erases[index]); code != zdr_e_ok) {
            context.statement.messages.push_back(
                fmt::format("Could not delete from table '{}'.", erases[index].change.table.name));
            return partial_result(context, index, code);
        }
    }
    return zdr_e_ok;
}

} // namespace zdr::query
