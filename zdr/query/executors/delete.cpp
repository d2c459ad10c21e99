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
#include "zdr/query/executors/table_statements.hpp"
#include "zdr/query/table_changes.hpp"

namespace zdr::query {

namespace {

// Rows one erase request names, when the client decided the condition.
constexpr std::size_t rows_per_erase = 512;

constexpr zdr_error_t skipped_after_error = static_cast<zdr_error_t>(0xb1000021u);

std::vector<zdr::time::time_range> statement_ranges(const analysis_context& analysis)
{
    std::vector<zdr::time::time_range> out;
    if (analysis.time_ranges.empty()) {
        out.emplace_back(default_time_range.begin, default_time_range.end);
        return out;
    }
    for (const zdr::time::interval& i : analysis.time_ranges) out.emplace_back(i.begin, i.end);
    return out;
}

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

} // namespace

zdr_error_t execute_delete(query_context& context, const ast::parsed_delete& statement)
{
    const analysis_context& analysis = context.analysis;
    if (analysis.where_truth == condition_truth::always_false) return zdr_e_ok;
    const bool duplicates = statement.duplicates.kind != duplicate_type::none;
    const std::vector<zdr::time::time_range> ranges = statement_ranges(analysis);

    // Every table's request is built first, the rows a condition the nodes
    // cannot decide holds for read and tested before any table is touched.
    std::vector<table_change> changes;
    changes.reserve(analysis.tables.size());
    // Per table: empty when the nodes decide the condition, else the
    // conditions naming the rows the client found (none: nothing to erase).
    std::vector<std::optional<std::vector<conditional_expression>>> client_rows(analysis.tables.size());
    // Per table: the condition is FALSE for it, nothing is asked.
    std::vector<bool> skipped(analysis.tables.size(), false);
    for (const auto& [name, entry] : analysis.tables) {
        if (!entry.columns) {
            context.statement.messages.push_back(fmt::format("Missing information about table '{}'", name));
            return zdr_e_alias_not_found;
        }
        table_change& change = changes.emplace_back();
        change.table = entry.table;
        change.columns = &*entry.columns;
        change.ranges = ranges;
        const condition_table view{&entry.table, &entry.columns->columns, entry.alias.name};
        // `$table` is known per table: a condition it decides erases all of
        // the table's ranges or leaves the table alone, without a read.
        // A FIND in the condition whose tag names spell `$table` has a set
        // of values for each table.
        condition_truth truth = analysis.where_truth;
        conditional_expression table_where = with_find_values(analysis.where, entry.find_values);
        const conditional_expression* where = &table_where;
        if (truth == condition_truth::evaluate && mentions_table_name(table_where)) {
            table_where = with_table_name(table_where, view);
            if (const bool* b = std::get_if<bool>(&table_where.storage()))
                truth = *b ? condition_truth::always_true : condition_truth::always_false;
        }
        if (truth == condition_truth::always_false && !duplicates) {
            skipped[changes.size() - 1] = true;
            continue;
        }
        if (duplicates) {
            change.kind = table_change_kind::erase_duplicates;
            // Duplicates agree on the row time as well as on the key columns.
            change.keys.emplace_back(~std::uint64_t{0}, "$timestamp");
            if (statement.duplicates.kind == duplicate_type::all) {
                for (const auto& [column, info] : entry.columns->columns) change.keys.emplace_back(info.index, column);
            } else {
                for (const std::string& column : statement.duplicates.columns) {
                    if (column == "$timestamp") continue;
                    const kernel::column_info* info = entry.find_column(column);
                    if (info == nullptr) {
                        context.statement.messages.push_back(fmt::format(
                            "WHERE DUPLICATE column '{}' is not present in table '{}'.", column, name));
                        return zdr_e_column_not_found;
                    }
                    change.keys.emplace_back(info->index, column);
                }
            }
            std::sort(change.keys.begin() + 1, change.keys.end());
        } else if (truth == condition_truth::always_true) {
            change.kind = table_change_kind::erase_ranges;
        } else {
            change.kind = table_change_kind::erase_where;
            if (!decided_exactly_on_nodes(*where, view)) {
                auto& named = client_rows[changes.size() - 1].emplace();
                if (const zdr_error_t code =
                        conditions_for_matching_rows(context, entry, ranges, *where, rows_per_erase, named);
                    is_failure(code)) {
                    context.statement.messages.push_back(
                        fmt::format("Could not read the rows to delete from table '{}'.", name));
                    return code;
                }
                continue;
            }
        }
        if (change.kind != table_change_kind::erase_ranges) change.owned_condition = qualify_for_table(*where, view);
    }

    std::size_t index = 0;
    for (table_change& change : changes) {
        zdr_error_t code = zdr_e_ok;
        if (skipped[index]) {
            ++index;
            continue;
        }
        if (auto& named = client_rows[index]) {
            for (conditional_expression& rows : *named) {
                change.owned_condition = std::move(rows);
                change.condition = &change.owned_condition;
                code = context.host.cluster.change_rows(change);
                if (code != zdr_e_ok) break;
            }
        } else {
            change.condition = change.kind == table_change_kind::erase_ranges ? nullptr : &change.owned_condition;
            code = context.host.cluster.change_rows(change);
        }
        if (code != zdr_e_ok) {
            context.statement.messages.push_back(fmt::format("Could not delete from table '{}'.", change.table.name));
            return partial_result(context, index, code);
        }
        ++index;
    }
    return zdr_e_ok;
}

} // namespace zdr::query
