#include "zdr/query/dispatch/prepare_select.hpp"
#include "zdr/query/dispatch/prepare_select_joined_names.hpp"

#include "zdr/query/as_tables_data.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "zdr/query/analysis/conditions/condition_sub_selects.hpp"
#include "zdr/query/analysis/conditions/table_condition_rewrite.hpp"
#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/analysis/find_conditions.hpp"
#include "zdr/query/analysis/window_references.hpp"
#include "zdr/query/execution/bucket_limit.hpp"
#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query/expression/column_walkers.hpp"
#include "zdr/query/expression/contains_aggregation.hpp"
#include "zdr/query/expression/factories.hpp"
#include "zdr/query/expression/sub_select.hpp"

namespace zdr::query {

namespace prepare_select_detail {

bool names_table(const identifier& reference, const statement_table& table)
{
    return reference.table_name.empty() || reference.table_name == table.table.name ||
           reference.table_name == table.alias.name;
}

void add_column(std::vector<std::string>& columns, const std::string& name)
{
    if (name.empty() || name.front() == '$') return;
    if (std::find(columns.begin(), columns.end(), name) == columns.end()) columns.push_back(name);
}

// The columns of `table` that `condition` names.
void add_condition_columns(std::vector<std::string>& columns, const conditional_expression& condition,
                           const statement_table& table)
{
    for_each_column_reference(condition, [&](const identifier& reference) {
        if (names_table(reference, table) && table.find_column(reference.column_name) != nullptr)
            add_column(columns, reference.column_name);
    });
}

// Every sub-select left in the condition (analysis replaced the constant
// ones by their values), each once.
void collect_sub_selects(const conditional_expression& condition, std::vector<std::shared_ptr<sub_select>>& out)
{
    if (const auto* held = std::get_if<std::shared_ptr<sub_select>>(&condition.storage())) {
        if (*held && std::none_of(out.begin(), out.end(), [&](const auto& s) { return *s == **held; }))
            out.push_back(*held);
        return;
    }
    for_each_operand(condition, [&out](const conditional_expression& operand) { collect_sub_selects(operand, out); });
}

zdr_error_t plan_condition_sub_selects(select_plan& out, const analysis_context& analysis,
                                       std::vector<std::string>& messages)
{
    out.condition_sub_selects.clear();
    if (out.where_truth != condition_truth::evaluate) return zdr_e_ok;
    std::vector<std::shared_ptr<sub_select>> found;
    collect_sub_selects(out.where, found);
    for (const std::shared_ptr<sub_select>& s : found) {
        const auto inner = analysis.tables.find(s->table);
        if (inner == analysis.tables.end()) return zdr_e_internal_local;
        const kernel::column_info* column = inner->second.find_column(s->column.column.column_name);
        if (column == nullptr) return zdr_e_internal_local;
        condition_sub_select planned{s, sub_select_row_table(*s, analysis), inner->second.table.name,
                                     static_cast<std::int8_t>(column->type)};
        // The bound columns are read with the rows of their table.
        const auto read = std::find_if(out.tables.begin(), out.tables.end(),
                                       [&](const select_table_read& t) { return t.table == planned.row_table; });
        if (read == out.tables.end()) {
            messages.push_back(fmt::format("Range bound table '{}' of a subquery is not a table of the statement.",
                                           planned.row_table));
            return zdr_e_invalid_query;
        }
        for (const auto* bound : {std::get_if<identifier>(&s->range_begin), std::get_if<identifier>(&s->range_end)})
            if (bound != nullptr) add_column(read->columns, bound->column_name);
        out.condition_sub_selects.push_back(std::move(planned));
    }
    return zdr_e_ok;
}

select_clauses plan_clauses(const ast::parsed_select& statement, const analysis_context& analysis)
{
    select_clauses out;
    out.lookback = !zdr::time::is_zero(statement.from.lookback);
    out.find_sources = statement.from.has_source<find_request>();
    out.as_tables_sources = statement.from.has_source<as_tables_request>();
    out.restricted = statement.restrict_to.restriction != kernel::restriction_type::none;
    out.aggregate_on_nodes = analysis.aggregate_on_nodes;
    out.aggregate_on_client = analysis.aggregate_on_client;
    out.join = analysis.join_kind;
    out.pivot = statement.pivot.has_value() || analysis.pivot.has_value();
    out.interpolation = statement.interpolation.has_value();
    // GROUP BY $timestamp (one-nanosecond buckets) makes buckets only of
    // the rows that exist: no bucket stage.
    out.time_buckets = !zdr::time::is_zero(analysis.group_by_duration) && analysis.group_by_columns.empty() &&
                       !analysis.group_by_timestamp;
    out.having = statement.having != conditional_expression{true};
    out.windows = !statement.windows.empty() || has_window_functions(analysis.select_list);
    return out;
}

// The select-list item at output position `position` is the bare row time.
bool orders_by_row_time(const analysis_context& analysis, std::int64_t position)
{
    if (position < 0) return false;
    for (const client_function& item : analysis.select_list) {
        if (!item.output_position || static_cast<std::int64_t>(*item.output_position) != position) continue;
        const auto* column = std::get_if<identifier>(&item.expression.storage());
        return column != nullptr && column->path.empty() && column->column_name == "$timestamp";
    }
    return false;
}

// OFFSET + LIMIT, when the statement keeps the tables' first (or last) rows
// in time order: no statistic of the rows (one the nodes do not compute is
// one output row over every row read, so a limit is on that row, not on the
// read) and an order by the row time or none. A sum past 64 bits keeps
// every row: no table holds that many.
std::optional<std::uint64_t> rows_in_time_order(const ast::parsed_select& statement, const analysis_context& analysis)
{
    for (const client_function& item : analysis.select_list)
        if (contains_aggregation(item.expression)) return std::nullopt;
    if (analysis.order_by.size() > 1) return std::nullopt;
    if (analysis.order_by.size() == 1 && !orders_by_row_time(analysis, analysis.order_by.front().position))
        return std::nullopt;
    std::uint64_t rows = 0;
    if (__builtin_add_overflow(statement.limit, statement.offset, &rows)) return std::nullopt;
    return rows;
}

bool descending_in_time(const analysis_context& analysis)
{
    return analysis.order_by.size() == 1 && analysis.order_by.front().direction == ast::sort_order::desc;
}

// OFFSET + LIMIT rows of each table are enough when the result's rows are
// the tables' rows in time order (or in no order) and nothing drops or adds
// rows after the read: each node's first rows of a table, in time order,
// hold the first OFFSET + LIMIT rows of the whole table.
void plan_row_limit(select_plan& out, const ast::parsed_select& statement, const analysis_context& analysis)
{
    out.row_limit = 0;
    out.descending = false;
    if (statement.limit == 0 || out.where_truth == condition_truth::evaluate || out.clauses != select_clauses{} ||
        !out.condition_sub_selects.empty())
        return;
    const std::optional<std::uint64_t> rows = rows_in_time_order(statement, analysis);
    if (!rows) return;
    out.row_limit = *rows;
    out.descending = descending_in_time(analysis);
}

// A plain read under a condition only the client can test: the rows are
// tested piece by piece as they come, and with a LIMIT (ordered by time or
// not at all) each table's read stops once OFFSET + LIMIT of its rows
// passed. A table's first (last) passing rows in time order hold the
// statement's first (last) OFFSET + LIMIT rows, as with the row limit
// above; the condition only moves where they lie.
void plan_condition_limit(select_plan& out, const ast::parsed_select& statement, const analysis_context& analysis)
{
    out.filter_while_reading = false;
    out.passing_limit = 0;
    if (out.where_truth != condition_truth::evaluate || out.clauses != select_clauses{} ||
        !out.condition_sub_selects.empty())
        return;
    out.filter_while_reading = true;
    if (statement.limit == 0) return;
    const std::optional<std::uint64_t> rows = rows_in_time_order(statement, analysis);
    if (!rows) return;
    out.passing_limit = *rows;
    out.descending = descending_in_time(analysis);
}

// Whether a select-list item holds a time-weighted average, whose value in
// a bucket reads the rows around it.
bool has_time_weighted_average(const expression& value)
{
    if (value.tag() == value_tag::time_weighted_avg) return true;
    bool found = false;
    std::visit(
        [&found](const auto& held) {
            using T = std::decay_t<decltype(held)>;
            if constexpr (requires { typename T::element_type::operation_type; }) {
                if (!held) return;
                if constexpr (requires { held->third; })
                    found = has_time_weighted_average(held->first) || has_time_weighted_average(held->second) ||
                            has_time_weighted_average(held->third);
                else if constexpr (requires { held->right; })
                    found = has_time_weighted_average(held->left) || has_time_weighted_average(held->right);
                else if constexpr (requires { held->operand; })
                    found = has_time_weighted_average(held->operand);
            }
        },
        value.storage());
    return found;
}

// GROUP BY of time buckets alone with a LIMIT: every bucket of a table's
// ranges is one row of its result, in time order, so only the first (last)
// OFFSET + LIMIT buckets are read. That holds whatever WHERE keeps (it only
// changes what a bucket holds), but not when rows are dropped or added
// after the grouping, or a bucket's value reads beyond it.
void plan_bucket_limit(select_plan& out, const ast::parsed_select& statement, const analysis_context& analysis)
{
    const select_clauses& c = out.clauses;
    if (statement.limit == 0 || !c.time_buckets || c.having || c.interpolation || c.windows || c.pivot || c.lookback ||
        c.restricted || c.as_tables_sources || c.join != join_type::inner || !out.sub_selects.empty())
        return;
    if (analysis.order_by.size() > 1) return;
    if (analysis.order_by.size() == 1 && !orders_by_row_time(analysis, analysis.order_by.front().position)) return;
    for (const client_function& item : analysis.select_list)
        if (has_time_weighted_average(item.expression)) return;
    std::uint64_t n = 0;
    if (__builtin_add_overflow(statement.limit, statement.offset, &n)) return;
    const bool descending =
        analysis.order_by.size() == 1 && analysis.order_by.front().direction == ast::sort_order::desc;
    const select_grouping& g = out.grouping;
    // One set of groups over every table: the window of the first buckets
    // of all of them, the same for each.
    if (merges_table_groups(out)) {
        std::vector<time::time_range> all;
        for (const select_table_read& read : out.tables)
            all.insert(all.end(), read.fill_ranges.begin(), read.fill_ranges.end());
        time::normalize_ranges(all);
        const auto window = limit_ranges_to_buckets(all, g.duration, g.origin, descending, n);
        if (!window) return;
        for (select_table_read& read : out.tables) {
            if (read.fill_ranges.empty()) continue;
            clamp_ranges_to_window(read.fill_ranges, *window);
            clamp_ranges_to_window(read.ranges, *window);
        }
        return;
    }
    // Tables apart: each one's rows are its own buckets.
    for (select_table_read& read : out.tables) {
        // Nothing known of where its rows lie: only the buckets that hold
        // rows are rows, so the first ones are not known before the read.
        if (read.fill_ranges.empty()) continue;
        time::normalize_ranges(read.fill_ranges);
        if (const auto window = limit_ranges_to_buckets(read.fill_ranges, g.duration, g.origin, descending, n))
            clamp_ranges_to_window(read.ranges, *window);
    }
}

select_grouping plan_grouping(const analysis_context& analysis)
{
    select_grouping out;
    out.duration = analysis.group_by_duration;
    out.origin = analysis.group_by_start.value_or(0);
    out.by_table = analysis.group_by_table;
    out.by_timestamp = analysis.group_by_timestamp;
    out.keys = !analysis.group_by_columns.empty();
    for (const zdr::time::interval& range : analysis.time_ranges)
        out.statement_ranges.emplace_back(range.begin, range.end);
    return out;
}

// What the client needs of one table to group and aggregate it: the
// aggregated columns (read bare when the client aggregates), the key
// columns and the ranges empty buckets are made over.
void plan_table_grouping(select_table_read& read, const statement_table& table, const analysis_context& analysis)
{
    for (const requested_column_entry& entry : table.requested_columns) {
        if (entry.key.aggregation == aggregation_none) continue;
        if (std::find(read.aggregates.begin(), read.aggregates.end(), entry.key) == read.aggregates.end())
            read.aggregates.push_back(entry.key);
        if (analysis.aggregate_on_client) add_column(read.columns, entry.key.column.column_name);
    }
    if (const auto keys = analysis.group_by_columns.find(table.table.name); keys != analysis.group_by_columns.end())
        for (const auto& [index, name] : keys->second.columns) read.group_keys.push_back(name);
    read.fill_ranges.clear();
    if (!analysis.time_ranges.empty()) {
        for (const zdr::time::interval& range : analysis.time_ranges)
            read.fill_ranges.emplace_back(range.begin, range.end);
    } else if (read.holdings != nullptr && read.holdings->first < read.holdings->end) {
        read.fill_ranges.emplace_back(read.holdings->first, read.holdings->end);
    }
}

void plan_asof_join(asof_join_plan& out, const ast::parsed_select& statement, const analysis_context& analysis)
{
    out = asof_join_plan{};
    out.kind = analysis.join_kind;
    if (out.kind == join_type::inner) return;
    out.left = analysis.asof_left_table;
    out.right = analysis.asof_right_table;
    out.grid = analysis.asof_grid;
    out.interpolation = statement.from.interpolation;
    out.lookback = statement.from.lookback;
    for (const zdr::time::interval& range : analysis.time_ranges) out.ranges.emplace_back(range.begin, range.end);
    out.where_truth = analysis.client_where_truth;
    if (out.where_truth == condition_truth::evaluate) out.where = analysis.client_where;
}

// Per table read: its columns as the nodes describe them, the bare columns
// it reads and the condition its nodes filter on.
void plan_lookback(select_plan& out, const analysis_context& analysis)
{
    out.asof.lookback_tables.clear();
    for (const select_table_read& read : out.tables) {
        const auto found = analysis.tables.find(read.table);
        if (found == analysis.tables.end() || !found->second.columns) continue;
        lookback_table t;
        t.table = found->second.table;
        t.columns = *found->second.columns;
        for (const std::string& column : read.columns)
            if (column.front() != '$') t.used.push_back(identifier(read.table, column));
        t.prewhere = read.node_where;
        out.asof.lookback_tables.push_back(std::move(t));
    }
}

// The statement the nodes would aggregate, aggregated by the client from
// the rows it reads and tests: each table also reads the aggregated columns
// and, under RESTRICT TO, the columns that choose its rows.
void aggregate_read_rows_on_client(select_plan& out, const analysis_context& analysis)
{
    out.clauses.aggregate_on_nodes = false;
    out.clauses.aggregate_on_client = true;
    for (select_table_read& read : out.tables) {
        for (const aggregated_column_key& key : read.aggregates) add_column(read.columns, key.column.column_name);
        if (analysis.restriction.type == kernel::restriction_type::none) continue;
        add_column(read.columns, analysis.restriction.column.column_name);
        for (const identifier& c : analysis.restriction.restricted_columns) add_column(read.columns, c.column_name);
    }
}

} // namespace prepare_select_detail

std::vector<time::time_range> read_ranges(const zdr::time::interval_list& restriction, const table_range* held)
{
    std::vector<time::time_range> out;
    if (held == nullptr) {
        for (const zdr::time::interval& range : restriction) out.emplace_back(range.begin, range.end);
        return out;
    }
    if (restriction.empty()) {
        if (held->first < held->end) out.emplace_back(held->first, held->end);
    } else {
        for (const zdr::time::interval& range : restriction) {
            const zdr::timespec begin = std::max(range.begin, held->first);
            const zdr::timespec end = std::min(range.end, held->end);
            if (begin < end) out.emplace_back(begin, end);
        }
    }
    // Nothing of the table lies in the restriction: one empty range, which
    // reads nothing.
    if (out.empty()) out.emplace_back(held->first, held->first);
    return out;
}

namespace prepare_select_detail {

// A time restriction cannot read a table that is not indexed by time.
zdr_error_t check_time_indexed(const analysis_context& analysis, std::vector<std::string>& messages)
{
    if (analysis.time_ranges.empty()) return zdr_e_ok;
    for (const auto& [name, table] : analysis.tables) {
        if (!table.general()) continue;
        messages.push_back(fmt::format(
            "Table '{}' is not indexed by time: a SELECT restricted to a time range cannot read it.", name));
        return zdr_e_not_implemented;
    }
    return zdr_e_ok;
}

// The condition the client tests: PREWHERE and WHERE together.
void plan_where(select_plan& out, const analysis_context& analysis)
{
    out.prewhere_truth = analysis.prewhere_truth;
    out.where_truth = analysis.where_truth;
    const bool test_prewhere = analysis.prewhere_truth == condition_truth::evaluate;
    const bool test_where = analysis.where_truth == condition_truth::evaluate;
    if (test_prewhere && test_where)
        out.where = make_conditional_and_node(analysis.prewhere, analysis.where);
    else if (test_prewhere)
        out.where = analysis.prewhere;
    else if (test_where)
        out.where = analysis.where;
    if (test_prewhere || test_where) out.where_truth = condition_truth::evaluate;
}

// The read of one table: its ranges, the columns it fetches and the
// condition its nodes filter on. `loosened` is set when the nodes would
// test a looser condition than the statement's.
select_table_read plan_table_read(const std::string& name, const statement_table& table, const select_plan& plan,
                                  const analysis_context& analysis, bool& loosened)
{
    select_table_read read;
    read.table = table.table.name;
    const auto held = analysis.table_ranges.find(name);
    read.holdings = held == analysis.table_ranges.end() ? nullptr : &held->second;
    read.ranges = read_ranges(analysis.time_ranges, read.holdings);
    if (table.columns) read.described = &*table.columns;
    for (const requested_column_entry& entry : table.requested_columns) {
        if (entry.key.aggregation != aggregation_none) continue;
        const std::string& column = entry.key.column.column_name;
        // The one special column the nodes answer: each row's index.
        if (column == "$rowid" && std::find(read.columns.begin(), read.columns.end(), column) == read.columns.end())
            read.columns.push_back(column);
        add_column(read.columns, column);
    }
    plan_table_grouping(read, table, analysis);
    // RESTRICT TO without the nodes aggregating: the client chooses the
    // rows, from its column and the columns it is restricted by.
    if (analysis.restriction.type != kernel::restriction_type::none && !analysis.aggregate_on_nodes) {
        add_column(read.columns, analysis.restriction.column.column_name);
        for (const identifier& c : analysis.restriction.restricted_columns)
            if (c.column_name.empty() || c.column_name.front() != '$') add_column(read.columns, c.column_name);
    }
    loosened = false;
    if (plan.where_truth == condition_truth::evaluate) {
        add_condition_columns(read.columns, plan.where, table);
        loosened = true;
        if (table.columns)
            read.node_where = rewrite_condition_for_table(table.table, table.columns->columns, plan.where,
                                                          &table.find_values, &loosened);
        if (!table.find_values.empty()) read.client_where = with_find_values(plan.where, table.find_values);
    }
    return read;
}

// Every table of FROM and JOIN that is read. Returns whether some table's
// nodes would test a looser condition than the statement's (a part they
// cannot decide, a double equality): rows it keeps out would be in the
// nodes' aggregates, which the client cannot take apart again.
bool plan_table_reads(select_plan& out, const analysis_context& analysis)
{
    out.tables.clear();
    out.tables.reserve(analysis.tables.size());
    bool loosened_on_nodes = false;
    for (const auto& [name, table] : analysis.tables) {
        if ((table.parts & (table_part_from | table_part_join)) == 0) continue;
        // The AS_TABLES pseudo-table is filled from analysis's data, not read.
        if (name == as_tables_table) continue;
        bool loosened = false;
        select_table_read read = plan_table_read(name, table, out, analysis, loosened);
        loosened_on_nodes = loosened_on_nodes || loosened;
        out.tables.push_back(std::move(read));
    }
    return loosened_on_nodes;
}

// A sub-select reads one column of a table analysis registered for it;
// one it did not is an internal fault, never a read of another table.
zdr_error_t plan_select_list_sub_selects(select_plan& out, const analysis_context& analysis)
{
    out.sub_selects.clear();
    for (const client_function& entry : analysis.select_list) {
        const auto* held = std::get_if<std::shared_ptr<sub_select>>(&entry.expression.storage());
        if (held == nullptr || !*held) continue;
        const auto table = analysis.tables.find((*held)->table);
        if (table == analysis.tables.end()) return zdr_e_internal_local;
        const kernel::column_info* column = table->second.find_column((*held)->column.column.column_name);
        if (column == nullptr) return zdr_e_internal_local;
        out.sub_selects.push_back({&entry, table->second.table.name, static_cast<std::int8_t>(column->type)});
    }
    return zdr_e_ok;
}

} // namespace prepare_select_detail

zdr_error_t prepare_select(select_plan& out, const ast::parsed_select& statement, const analysis_context& analysis,
                           std::vector<std::string>& messages)
{
    using namespace prepare_select_detail;
    if (const zdr_error_t e = check_time_indexed(analysis, messages); is_failure(e)) return e;
    plan_where(out, analysis);
    // The client aggregates the rows it tested itself when some table's
    // nodes would filter on a looser condition.
    const bool loosened_on_nodes = plan_table_reads(out, analysis);
    out.outputs = &analysis.select_list;
    out.as_tables = analysis.as_tables;
    out.clauses = plan_clauses(statement, analysis);
    if (out.clauses.aggregate_on_nodes && loosened_on_nodes) aggregate_read_rows_on_client(out, analysis);
    plan_asof_join(out.asof, statement, analysis);
    plan_joined_names(out.asof, statement, analysis);
    if (out.clauses.lookback) plan_lookback(out, analysis);
    out.grouping = plan_grouping(analysis);
    if (statement.interpolation) out.interpolation = *statement.interpolation;
    out.pivot = analysis.pivot_plan ? &*analysis.pivot_plan : nullptr;
    out.having = analysis.having;
    out.restriction = analysis.restriction;
    // Buckets past the bound are refused before anything is read.
    if (out.clauses.time_buckets)
        for (const select_table_read& read : out.tables)
            if (const zdr_error_t e = check_filled_buckets(out, read, messages); is_failure(e)) return e;
    if (const zdr_error_t e = plan_condition_sub_selects(out, analysis, messages); is_failure(e)) return e;
    plan_row_limit(out, statement, analysis);
    plan_condition_limit(out, statement, analysis);
    if (const zdr_error_t e = plan_select_list_sub_selects(out, analysis); is_failure(e)) return e;
    plan_bucket_limit(out, statement, analysis);
    return zdr_e_ok;
}

} // namespace zdr::query
