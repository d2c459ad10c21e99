// UPDATE: per table, in name order, one update request to every node of the
// ring, every table inside one client transaction: the nodes stage the
// changes, which commit together when every table succeeded. The first table
// that fails ends the statement with "Could not update table '{}'." and rolls
// back what the tables before it staged.
//
// The assignments of a table are the SET items whose column it has (an item
// qualified with another table is not applied to it). A value is checked
// against the column's type before anything is sent:
//
//   double     numbers (an integer is sent as a double)   "numbers"
//   blob       strings                                   "blobs"
//   int64      integers                                  "integers"
//   timestamp  timestamps                                "timestamps"
//   string     strings                                   "strings"
//   symbol     strings                                   "symbols"
//
// NULL and any operation over the row's columns pass. A refusal is
// 0xc2000042, "Column '{}' of type {} can only accept {}."; a column set
// twice is 0xc2000042, "Column '{}' must not be repeated in UPDATE query.".
//
// A condition the nodes cannot decide exactly is tested on the client over
// the rows read first, and the request names exactly the rows it holds for
// (client_rows.hpp).
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>

#include "zdr/query/analysis/find_conditions.hpp"
#include "zdr/query/analysis/step_context.hpp"
#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/executors/client_rows.hpp"
#include "zdr/query/executors/node_condition.hpp"
#include "zdr/query/executors/row_changes.hpp"
#include "zdr/query/executors/table_statements.hpp"
#include "zdr/query/table_changes.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace {

struct accepted {
    const char* type;
    const char* word;
};

// A code that is no column type reads as a symbol column's.
accepted accepted_for(std::int8_t type) noexcept
{
    static constexpr std::array<const char*, 5> values{"numbers", "blobs", "integers", "timestamps", "strings"};
    if (type < 0 || type >= static_cast<std::int8_t>(values.size())) return {"SYMBOL", "symbols"};
    return {kernel::column_type_word(type)->data(), values[static_cast<std::size_t>(type)]};
}

// 0 when the column takes the value (after an integer became a double for a
// double column).
zdr_error_t check_value(query_context& context, conditional_expression& value, const identifier& target,
                        std::int8_t type)
{
    const std::uint8_t tag = value.tag();
    if (tag == condition_tag::null || tag >= condition_tag::and_) return zdr_e_ok; // an operation node
    bool ok = false;
    switch (static_cast<kernel::column_type>(type)) {
    case kernel::column_type::double_:
        if (const auto* i = std::get_if<std::int64_t>(&value.storage())) value = static_cast<double>(*i);
        ok = value.tag() == condition_tag::floating;
        break;
    case kernel::column_type::int64: ok = tag == condition_tag::integer; break;
    case kernel::column_type::timestamp: ok = tag == condition_tag::timestamp; break;
    case kernel::column_type::blob:
    case kernel::column_type::string:
    case kernel::column_type::symbol: ok = tag == condition_tag::string; break;
    default:
        context.statement.messages.push_back(
            fmt::format("Column '{}' has unknown type {}.", to_text(target), static_cast<int>(type)));
        return zdr_e_internal_local;
    }
    if (ok) return zdr_e_ok;
    const accepted a = accepted_for(type);
    context.statement.messages.push_back(
        fmt::format("Column '{}' of type {} can only accept {}.", to_text(target), a.type, a.word));
    return zdr_e_invalid_query;
}

// The SET items that apply to the table (its columns; an item qualified
// with another table is not), each checked against its column's type.
zdr_error_t table_assignments(query_context& context, const ast::parsed_update& statement, const std::string& name,
                              const statement_table& entry, const condition_table& view, table_change& change)
{
    std::unordered_set<std::uint64_t> assigned;
    for (const auto& [target, value] : statement.assignments) {
        if (!target.table_name.empty() && target.table_name != name && target.table_name != entry.alias.name) continue;
        const kernel::column_info* info = entry.find_column(target.column_name);
        if (info == nullptr) continue;
        if (!assigned.insert(info->index).second) {
            context.statement.messages.push_back(
                fmt::format("Column '{}' must not be repeated in UPDATE query.", to_text(target)));
            return zdr_e_invalid_query;
        }
        conditional_expression checked = qualify_for_table(value, view);
        if (const zdr_error_t e = check_value(context, checked, target, info->type); e != zdr_e_ok) return e;
        if (checked.tag() >= condition_tag::and_ && !decided_exactly_on_nodes(checked, view))
            return refuse_not_supported_yet(context.statement.messages,
                                            "UPDATE with a value the nodes cannot compute exactly");
        change.assignments.push_back({info->index, std::move(checked)});
    }
    return zdr_e_ok;
}

// The table's condition: its own FIND value sets and `$table` read as its
// name. `wanted` ends false when no row of the table can match.
zdr_error_t table_condition(query_context& context, const std::string& name, const statement_table& entry,
                            const condition_table& view, const std::vector<zdr::time::time_range>& ranges,
                            table_change& change, bool& wanted)
{
    const analysis_context& analysis = context.analysis;
    wanted = false;
    condition_truth truth = analysis.where_truth;
    conditional_expression where = with_find_values(analysis.where, entry.find_values);
    if (truth == condition_truth::evaluate && mentions_table_name(where)) {
        where = with_table_name(where, view);
        if (const bool* b = std::get_if<bool>(&where.storage()))
            truth = *b ? condition_truth::always_true : condition_truth::always_false;
    }
    if (truth == condition_truth::always_false) return zdr_e_ok;
    if (truth == condition_truth::evaluate) {
        if (decided_exactly_on_nodes(where, view)) {
            change.owned_condition = qualify_for_table(where, view);
        } else {
            // One condition naming every row the client found, so that each
            // row is changed once: a row changed by an earlier request could
            // otherwise match a later one's row.
            std::vector<conditional_expression> named;
            if (const zdr_error_t code = conditions_for_matching_rows(context, entry, ranges, where, SIZE_MAX, named);
                is_failure(code)) {
                context.statement.messages.push_back(
                    fmt::format("Could not read the rows to update in table '{}'.", name));
                return code;
            }
            if (named.empty()) return zdr_e_ok;
            change.owned_condition = std::move(named.front());
        }
    }
    wanted = true;
    return zdr_e_ok;
}

// Every table in one transaction: the nodes stage each table's change and
// the finish commits them together, or rolls every one back when a table
// failed.
zdr_error_t change_in_one_transaction(query_context& context, std::vector<table_change>& changes)
{
    std::unique_ptr<cluster_transaction> transaction;
    if (const zdr_error_t code = context.host.cluster.begin_transaction(transaction); code != zdr_e_ok) {
        context.statement.messages.push_back(fmt::format("Could not update table '{}'.", changes.front().table.name));
        return code;
    }
    zdr_error_t code = zdr_e_ok;
    for (table_change& change : changes) {
        change.condition = &change.owned_condition;
        code = transaction->change_rows(change);
        if (code != zdr_e_ok) {
            context.statement.messages.push_back(fmt::format("Could not update table '{}'.", change.table.name));
            break;
        }
    }
    return transaction->finish(code);
}

} // namespace

zdr_error_t execute_update(query_context& context, const ast::parsed_update& statement)
{
    const analysis_context& analysis = context.analysis;
    if (analysis.where_truth == condition_truth::always_false) return zdr_e_ok;
    const std::vector<zdr::time::time_range> ranges = changed_time_ranges(analysis);

    // Every table's request is checked and built before the first is sent.
    std::vector<table_change> changes;
    for (const auto& [name, entry] : analysis.tables) {
        if (const zdr_error_t code = check_listed_table(context, name, entry); code != zdr_e_ok) return code;
        table_change change;
        change.kind = table_change_kind::update;
        change.table = entry.table;
        change.columns = &*entry.columns;
        change.ranges = ranges;
        const condition_table view{&entry.table, &entry.columns->columns, entry.alias.name};
        if (const zdr_error_t e = table_assignments(context, statement, name, entry, view, change); e != zdr_e_ok)
            return e;
        if (change.assignments.empty()) continue;
        bool wanted = false;
        if (const zdr_error_t e = table_condition(context, name, entry, view, ranges, change, wanted); e != zdr_e_ok)
            return e;
        if (wanted) changes.push_back(std::move(change));
    }
    if (changes.empty()) return zdr_e_ok;
    return change_in_one_transaction(context, changes);
}

} // namespace zdr::query
