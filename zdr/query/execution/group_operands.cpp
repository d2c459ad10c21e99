/*
 * Finds the operands that grouped aggregates must read row by row, evaluates them over a table's
 * ungrouped columns, and packs the rows into one array of doubles per group. add_statistic_arrays
 * drives most of this: it collects the statistics' operands from the select list, fetches their
 * rows with find_column or operand_rows, and files what group_arrays builds in the caller's map.
 * The run is only read, so its columns must still hold the table's rows as they were before
 * grouping. per_row_aggregate is the matching check, reporting the first part of an item that has
 * no such route.
 */
#include "zdr/query/execution/group_operands.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/evaluation/expression/aggregated_operands.hpp"
#include "zdr/query/evaluation/expression/execute_expression.hpp"
#include "zdr/query/evaluation/expression/expression_columns.hpp"
#include "zdr/query/evaluation/expression/grouped_operands.hpp"
#include "zdr/query/evaluation/expression/two_column_statistics.hpp"
#include "zdr/query/execution/time_weighted_average.hpp"
#include "zdr/query/expression/clone.hpp"
#include "zdr/query/expression/column_walkers.hpp"
#include "zdr/query/expression/constant_operand.hpp"
#include "zdr/query/expression/contains_aggregation.hpp"
#include "zdr/query/result_utilities.hpp"

namespace zdr::query::group_by_stage_detail {

// A missing key and a key stored with a null column look the same to callers: both give null.
std::shared_ptr<timestamped_column> find_column(const aggregated_column_map& columns, const aggregated_column_key& key)
{
    const auto found = columns.find(key);
    return found == columns.end() ? nullptr : found->second;
}

// Entries keep the order of first appearance. The kind is part of the comparison, so one operand
// under two kinds of aggregation gives two entries.
void collect_expression_aggregations(const expression& e, std::vector<std::pair<aggregation_code, expression>>& out)
{
    if (e.tag() == value_tag::aggregation) {
        const auto& node = std::get<expression_alternative<value_tag::aggregation>>(e.storage());
        if (node && !std::holds_alternative<identifier>(node->operand.storage())) {
            const bool known = std::any_of(out.begin(), out.end(), [&](const auto& entry) {
                return entry.first == node->op.aggregation && entry.second == node->operand;
            });
            if (!known) out.emplace_back(node->op.aggregation, node->operand);
        }
        // Stops here for bare columns too: an aggregation nested inside another's operand is not
        // collected.
        return;
    }
    if (e.tag() == value_tag::sub_select) return;
    for_each_operand(e, [&out](const expression& operand) { collect_expression_aggregations(operand, out); });
}

// Table "trades" and column "price" give "..trades.price".
std::string own_column_name(const std::string& table, const std::string& name)
{
    return fmt::format("..{}.{}", table, name);
}

bool joined_rows_table(const select_run& run, const std::string& table)
{
    return run.joined_times.has_value() && table == multitables_name;
}

std::shared_ptr<timestamped_column> operand_rows(const select_run& run, const std::string& table,
                                                 const expression& operand, std::size_t rows)
{
    table_value_columns columns;
    for (const auto& [key, column] : run.columns)
        if (column && key.column.table_name == table && key.column.path.empty() && key.aggregation == aggregation_none)
            columns.add(table, key.column.column_name, column);
    const asof_join_plan& join = run.plan.asof;
    // Own columns exist only in the joined rows' table, so for any other table the operand is
    // evaluated as written.
    const bool names_own = joined_rows_table(run, table) && !join.own_columns.empty();
    // The rewrite below changes references in place, so it works on a clone and leaves the
    // caller's operand as it was.
    expression read_as = names_own ? clone_expression(operand) : operand;
    if (names_own) {
        auto own = [&join](identifier& reference) {
            // References left alone here, unqualified or not kept apart by the join, go on to read
            // the column under its plain name.
            if (reference.table_name.empty() || !join.keeps_own(reference.table_name, reference.column_name)) return;
            reference.column_name = own_column_name(reference.table_name, reference.column_name);
            // The qualifier has to go because every column above was added under `table`, not
            // under the table the reference names: trades.price becomes an unqualified
            // "..trades.price".
            reference.table_name.clear();
            reference.table_id = {};
        };
        detail::walk_references(read_as, own);
    }
    const table_column_list values = evaluate_expression(expression_context{columns, false}, read_as);
    // A constant is one row: it stands for its value on each of the table's.
    if (reads_no_row(operand)) {
        // The time column supplies the rows the constant is repeated on. Without one of exactly
        // `rows` entries, or without a value to repeat, the operand counts as absent.
        const auto times = find_column(run.columns, bare_column_key(table, "$timestamp"));
        if (!times || times->size() != rows || values.empty() || !values.front().column) return nullptr;
        return constant_on_rows(*values.front().column, *times);
    }
    // The length must match because group_arrays assigns values to groups by row position alone.
    for (const table_column& entry : values)
        if (entry.table.name == table && entry.column && entry.column->size() == rows) return entry.column;
    return nullptr;
}

bool row_operand(const expression& e)
{
    if (contains_aggregation(e)) return false;
    bool column = false;
    bool rows = true;
    // The lambda takes itself as an argument because a lambda held in an auto variable cannot name
    // itself to recurse.
    const auto walk = [&column, &rows](const auto& self, const expression& node) -> void {
        const std::uint8_t tag = node.tag();
        if (tag == value_tag::window || tag == value_tag::sub_select) rows = false;
        if (std::holds_alternative<identifier>(node.storage())) column = true;
        for_each_operand(node, [&self](const expression& operand) { self(self, operand); });
    };
    walk(walk, e);
    // Both conditions count: price * 2 qualifies, while 1 + 2 does not, since it reads no column.
    return column && rows;
}

bool two_column_statistic(std::uint8_t tag)
{
    return tag == value_tag::covariance || tag == value_tag::correlation || tag == value_tag::slope;
}

void collect_statistic_operands(const expression& e, std::vector<expression>& out)
{
    const std::uint8_t tag = e.tag();
    if (two_column_statistic(tag)) {
        for_each_operand(e, [&out](const expression& operand) {
            if (const auto* c = std::get_if<identifier>(&operand.storage()); c && c->path.empty())
                if (std::find(out.begin(), out.end(), operand) == out.end()) out.push_back(operand);
        });
        // Operands of a statistic are not searched for further statistics.
        return;
    }
    if (tag == value_tag::sub_select) return;
    for_each_operand(e, [&out](const expression& operand) { collect_statistic_operands(operand, out); });
}

void collect_statistic_expressions(const expression& e, std::vector<expression>& out)
{
    const std::uint8_t tag = e.tag();
    if (two_column_statistic(tag)) {
        for_each_operand(e, [&out](const expression& operand) {
            // Bare columns are left to collect_statistic_operands, so an operand never lands in
            // both lists. One such as avg(price) is refused by row_operand.
            if (!std::holds_alternative<identifier>(operand.storage()) && row_operand(operand) &&
                std::find(out.begin(), out.end(), operand) == out.end())
                out.push_back(operand);
        });
        return;
    }
    if (tag == value_tag::sub_select) return;
    for_each_operand(e, [&out](const expression& operand) { collect_statistic_expressions(operand, out); });
}

// Row i goes to group rows[i]: values 5, 7, 9 with rows 0, 1, 0 give the arrays [5, 9] and [7].
// `times` needs an entry for each group, as it is indexed by group number.
std::shared_ptr<timestamped_column> group_arrays(const grouping::row_groups& groups, const timestamped_column& values,
                                                 std::span<const zdr::timespec> times)
{
    std::vector<column_vector<double>> per_group(groups.size());
    const auto rows = groups.rows();
    std::visit(
        [&](const auto& store) {
            using V = typename std::remove_cvref_t<decltype(store)>::value_type;
            for (std::size_t i = 0; i < rows.size() && i < store.values.size(); ++i) {
                double v = std::numeric_limits<double>::quiet_NaN();
                if constexpr (std::is_same_v<V, std::int64_t>) {
                    // The smallest 64-bit integer marks a null, so it must be caught before the
                    // cast or it would enter the statistic as a huge negative number.
                    if (store.values[i] != std::numeric_limits<std::int64_t>::min())
                        v = static_cast<double>(store.values[i]);
                } else if constexpr (std::is_same_v<V, double>) {
                    v = store.values[i];
                } else if constexpr (std::is_same_v<V, zdr::timespec>) {
                    if (!zdr::is_null(store.values[i])) v = seconds_since_epoch(store.values[i]);
                } else if constexpr (std::is_same_v<V, buffer_handle>) {
                    // Texts and blobs by the hash of their bytes, as the
                    // statistic over whole columns reads them.
                    const buffer_handle& b = store.values[i];
                    // An empty handle is hashed as zero bytes, so unlike a null number it
                    // contributes a value rather than NaN.
                    v = b ? hashed_bytes(b->data(), b->size()) : hashed_bytes(nullptr, 0);
                } else {
                    // Raised on reaching a row, so a column of arrays without rows passes and
                    // gives empty arrays.
                    throw_api_exception(zdr_e_incompatible_type,
                                        "A two-column statistic over array values is not supported.");
                }
                per_group[rows[i]].push_back(v);
            }
        },
        values.values);
    auto out = std::make_shared<timestamped_column>(result_type::double_array, zdr::aggregation_type::array_accum);
    auto& store = std::get<double_array_values>(out->values);
    store.reserve(groups.size());
    // Groups are appended in index order, and one that received no values still gets an empty
    // array, which keeps the result at one row per group.
    for (std::size_t g = 0; g < groups.size(); ++g)
        store.push_back(times[g], std::make_shared<const column_vector<double>>(std::move(per_group[g])));
    return out;
}

void add_statistic_arrays(const select_run& run, const std::string& table, const grouping::row_groups& groups,
                          std::size_t rows, std::span<const zdr::timespec> out_times, aggregated_column_map& grouped)
{
    std::vector<expression> operands;
    for (const client_function& item : run.outputs()) collect_statistic_operands(item.expression, operands);
    for (const expression& operand : operands) {
        const auto& c = std::get<identifier>(operand.storage());
        std::string column = c.column_name;
        if (!c.table_name.empty() && c.table_name != table) {
            // Another table's column, unless the joined rows' one table
            // holds it as that table's own.
            if (!joined_rows_table(run, table) || !run.plan.asof.keeps_own(c.table_name, c.column_name)) continue;
            column = own_column_name(c.table_name, c.column_name);
        }
        const auto values = find_column(run.columns, bare_column_key(table, column));
        if (!values) continue; // the table lacks it: the statistic reads no value there
        // The key is built from the operand as written, not from `column`, which may be a
        // generated name the statistic does not look up. An entry already under this key is
        // replaced.
        grouped.insert_or_assign(aggregated_column_key{zdr::aggregation_type::array_accum,
                                                       bare_column_key(table, grouped_operand_name(operand)).column},
                                 group_arrays(groups, *values, out_times));
    }
    std::vector<expression> expressions;
    for (const client_function& item : run.outputs()) collect_statistic_expressions(item.expression, expressions);
    for (const expression& operand : expressions) {
        const auto values = operand_rows(run, table, operand, rows);
        if (!values) continue; // nothing of this table: the statistic reads no value there
        grouped.insert_or_assign(aggregated_column_key{zdr::aggregation_type::array_accum,
                                                       bare_column_key(table, grouped_operand_name(operand)).column},
                                 group_arrays(groups, *values, out_times));
    }
}

// Null means nothing in the expression was found that the groups cannot give. Otherwise the result
// points into the expression tree, so it must not outlive `e`.
const expression* per_row_aggregate(const expression& e)
{
    const std::uint8_t tag = e.tag();
    // No aggregation is reported, over a column or an expression, and its operand is not searched.
    if (tag == value_tag::aggregation) return nullptr;
    if (two_column_statistic(tag)) {
        // Over columns, and expressions over the rows, they read each
        // group's rows as arrays.
        bool rows = true;
        // One unsuitable operand rejects the whole statistic: covariance(price, 2) is returned,
        // because the constant 2 reads no column and row_operand refuses it.
        for_each_operand(e, [&rows](const expression& operand) {
            rows = rows && (std::holds_alternative<identifier>(operand.storage()) || row_operand(operand));
        });
        return rows ? nullptr : &e;
    }
    // Reported only when weighted_value_operand finds no operand in it.
    if (tag == value_tag::time_weighted_avg) return weighted_value_operand(e) != nullptr ? nullptr : &e;
    if (tag == value_tag::sub_select) return nullptr;
    const expression* found = nullptr;
    for_each_operand(e, [&found](const expression& operand) {
        // The walk visits the remaining operands regardless, so this test is what keeps the first
        // match: avg(price) + covariance(price, 2) gives the covariance node.
        if (found == nullptr) found = per_row_aggregate(operand);
    });
    return found;
}

} // namespace zdr::query::group_by_stage_detail
