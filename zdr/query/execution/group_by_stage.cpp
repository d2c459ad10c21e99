#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/common/background_release.hpp"
#include "zdr/query/evaluation/expression/aggregated_operands.hpp"
#include "zdr/query/evaluation/expression/execute_expression.hpp"
#include "zdr/query/evaluation/expression/expression_columns.hpp"
#include "zdr/query/evaluation/expression/grouped_operands.hpp"
#include "zdr/query/evaluation/expression/two_column_statistics.hpp"
#include "zdr/query/execution/group_by_paths.hpp"
#include "zdr/query/execution/group_operands.hpp"
#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query/execution/time_weighted_average.hpp"
#include "zdr/query/expression/condition_rewrites.hpp"
#include "zdr/query/expression/contains_aggregation.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/query/result_utilities.hpp"
#include "zdr/query_results/grouping/group_by.hpp"
#include "zdr/time/arithmetic.hpp"

namespace zdr::query {

namespace group_by_stage_detail {

// Replaces every entry of `table` in the map by `grouped`.
void replace_table_columns(aggregated_column_map& columns, const std::string& table, aggregated_column_map&& grouped)
{
    boost::unordered::erase_if(columns, [&table](const auto& entry) { return entry.first.column.table_name == table; });
    for (auto& [key, column] : grouped) columns.insert_or_assign(key, std::move(column));
}

std::shared_ptr<timestamped_column> table_name_column(const std::string& table, std::span<const zdr::timespec> times)
{
    auto out = std::make_shared<timestamped_column>(result_type::string);
    out->reserve(times.size());
    for (const zdr::timespec& t : times) out->append_value_at_end(t, value_cell::of_bytes(table.data(), table.size()));
    return out;
}

// The GROUP BY columns of `read`, in its order; a failure, with its
// message, when one was not read.
zdr_error_t find_key_columns(select_run& run, const select_table_read& read,
                             std::vector<std::shared_ptr<timestamped_column>>& keys)
{
    for (const std::string& name : read.group_keys) {
        auto key = find_column(run.columns, bare_column_key(read.table, name));
        if (!key) {
            run.message_sink().push_back(
                fmt::format("GROUP BY column '{}' was not read from table '{}'.", name, read.table));
            return zdr_e_internal_local;
        }
        keys.push_back(std::move(key));
    }
    return zdr_e_ok;
}

// What the groups of one table fold: one store per (aggregation, column)
// the plan lists for the table, then one per aggregation of an expression
// in the select list that reads the table's rows.
struct table_stores {
    std::vector<grouping::grouped_column> stores;
    std::vector<std::shared_ptr<timestamped_column>> values;
    // Where each of the first stores is filed.
    std::vector<aggregated_column_key> targets;
    // The select list's aggregations of expressions, and the store of
    // each (past the end: the table gives it no rows).
    std::vector<std::pair<aggregation_code, expression>> computed;
    std::vector<std::size_t> computed_stores;
};

// The stores of the plan's (aggregation, column) pairs for `read`, whose
// table has `rows` rows; a failure, with its message, when a column was
// not read.
zdr_error_t plain_stores(select_run& run, const select_table_read& read, std::size_t rows, table_stores& out)
{
    out.stores.reserve(read.aggregates.size());
    for (const aggregated_column_key& key : read.aggregates) {
        auto values = find_column(run.columns, {aggregation_none, key.column});
        aggregated_column_key target = key;
        if (!values && run.joined_times.has_value()) {
            // After an ASOF JOIN a column that several tables have is one
            // merged column on the join's timeline: it is aggregated once,
            // under the joined rows' own table.
            target.column.table_name = std::string{multitables_name};
            if (run.columns.contains(target) ||
                std::find(out.targets.begin(), out.targets.end(), target) != out.targets.end())
                continue;
            values = find_column(run.columns, {aggregation_none, target.column});
            if (values && values->size() != rows) return zdr_e_internal_local;
        }
        if (!values) {
            run.message_sink().push_back(
                fmt::format("Column '{}' was not read from table '{}'.", key.column.column_name, read.table));
            return zdr_e_internal_local;
        }
        out.stores.emplace_back(key.aggregation, values->type);
        out.values.push_back(std::move(values));
        out.targets.push_back(std::move(target));
    }
    return zdr_e_ok;
}

// The stores of the select list's aggregations of expressions that read
// rows of `table`.
void computed_stores(const select_run& run, const std::string& table, std::size_t rows, table_stores& out)
{
    for (const client_function& item : run.outputs()) collect_expression_aggregations(item.expression, out.computed);
    out.computed_stores.assign(out.computed.size(), out.stores.size() + out.computed.size());
    for (std::size_t c = 0; c < out.computed.size(); ++c) {
        auto values = operand_rows(run, table, out.computed[c].second, rows);
        if (!values) continue; // nothing of this table: the aggregation reads no value here
        check_aggregated_values(static_cast<std::uint8_t>(out.computed[c].first), values->type, out.computed[c].second);
        out.computed_stores[c] = out.stores.size();
        out.stores.emplace_back(out.computed[c].first, values->type);
        out.values.push_back(std::move(values));
    }
}

// Every store folded over the groups' rows. Many rows: the stores fold as
// jobs spread by the port over its threads (the stores share nothing but
// the rows they read), those over one value column that share one pass
// over the rows in one job. Few: every store in one pass over the rows.
void fold_stores(select_run& run, table_stores& s, const grouping::row_groups& groups, bool jobs)
{
    constexpr std::size_t rows_for_jobs = 65536;
    for (grouping::grouped_column& store : s.stores) store.size_for(groups);
    std::vector<grouping::grouped_column*> store_pointers;
    std::vector<const timestamped_column*> value_pointers;
    for (std::size_t i = 0; i < s.stores.size(); ++i) {
        store_pointers.push_back(&s.stores[i]);
        value_pointers.push_back(s.values[i].get());
    }
    if (jobs && s.stores.size() > 1 && groups.rows().size() >= rows_for_jobs)
        grouping::update_in_jobs(
            store_pointers, value_pointers, groups.rows(),
            [&](std::size_t count, const std::function<void(std::size_t)>& job) { run.cluster.run_jobs(count, job); });
    else
        grouping::update_together(store_pointers, value_pointers, groups.rows());
}

// The groups of one table and the order their rows are listed in.
struct table_groups {
    const grouping::row_groups& groups;
    // The groups' row times.
    std::span<const zdr::timespec> times;
    // Row r is group order[r]; positions[g] is group g's row. Both empty:
    // the groups' own order.
    std::vector<std::uint64_t> positions;
    std::vector<std::size_t> order;
};

// The groups are listed by bucket, then by key value (nulls first), as the
// merged node replies list theirs: the statement's rows come in one order
// whichever side aggregates, not in the order of the groups' first rows.
void order_by_key(table_groups& t, std::span<const timestamped_column* const> keys)
{
    if (t.groups.size() <= 1) return;
    t.positions = grouping::group_positions_by_key(t.groups, keys);
    t.order.resize(t.groups.size());
    for (std::size_t g = 0; g < t.groups.size(); ++g) t.order[t.positions[g]] = g;
}

// The finished values of every store filed in `grouped`, made in the
// groups' listed order (the states some kinds keep beside their rows follow
// it); `moved` gets each column made so. A group whose values the kind
// cannot fold together has no value: the statement fails, named by the
// aggregation, rather than giving the group a null.
void finish_stores(table_stores& s, const std::string& table, const table_groups& t, aggregated_column_map& grouped,
                   std::vector<const timestamped_column*>& moved)
{
    const auto finished = [&](grouping::grouped_column& store, const std::string& operand) {
        try {
            auto column = grouping::result_column(store, t.groups.size(), t.times, t.order);
            moved.push_back(column.get());
            return column;
        } catch (const api_exception& e) {
            if (e.code() == zdr_e_timeout) throw; // the call's deadline, not the group's values
            throw api_exception(e.code(), fmt::format("'{}({})' cannot be computed per group: the values of a group "
                                                      "cannot be aggregated together.",
                                                      zdr::aggregation_type_name(store.kind()), operand));
        }
    };
    for (std::size_t a = 0; a < s.targets.size(); ++a)
        grouped.insert_or_assign(s.targets[a], finished(s.stores[a], s.targets[a].column.column_name));
    for (std::size_t c = 0; c < s.computed.size(); ++c) {
        if (s.computed_stores[c] >= s.stores.size()) continue;
        const expression& operand = s.computed[c].second;
        const aggregation_code kind = s.computed[c].first;
        auto column = finished(s.stores[s.computed_stores[c]], expression_to_string(operand));
        // HAVING names it by the operand's condition form.
        if (const auto form = to_conditional_expression(operand))
            grouped.insert_or_assign(
                aggregated_column_key{kind, bare_column_key(table, grouped_condition_operand_name(*form)).column},
                column);
        grouped.insert_or_assign(
            aggregated_column_key{kind, bare_column_key(table, grouped_operand_name(operand)).column},
            std::move(column));
    }
}

// Every column of the groups not made in the listed order moved into it; a
// column filed under two names (an operand's two forms) moves once.
void move_into_order(const table_groups& t, aggregated_column_map& grouped,
                     std::vector<const timestamped_column*>& moved)
{
    if (t.positions.empty()) return;
    for (auto& [key, column] : grouped) {
        if (!column || std::find(moved.begin(), moved.end(), column.get()) != moved.end()) continue;
        column->permute_rows(t.positions);
        moved.push_back(column.get());
    }
}

// Without GROUP BY a table is one group even without rows (counts of 0,
// no value for the other kinds), as the whole-column folds give it.
void one_group_without_rows(const std::string& table, aggregated_column_map& grouped)
{
    const zdr::timespec at[] = {zdr::null_timespec};
    for (auto& [key, column] : grouped) {
        if (key == bare_column_key(table, "$table"))
            column = table_name_column(table, at);
        else if (column)
            column->fill_timestamps(at);
    }
}

// `jobs`: the stores of a large run may fold as jobs over the port's
// threads; false on a thread that must not wait for them.
zdr_error_t group_table(select_run& run, const select_table_read& read, bool jobs = true)
{
    const select_grouping& g = run.plan.grouping;
    const grouping::time_grouping time{g.duration, g.origin};
    const auto times = find_column(run.columns, bare_column_key(read.table, "$timestamp"));
    if (!times) return zdr_e_internal_local;
    const auto& timestamps = std::visit([](const auto& s) -> const row_times& { return s.timestamps; }, times->values);
    const std::span<const zdr::timespec> row_times{timestamps.data(), timestamps.size()};

    std::vector<std::shared_ptr<timestamped_column>> keys;
    if (const zdr_error_t code = find_key_columns(run, read, keys); is_failure(code)) return code;
    std::vector<const timestamped_column*> key_pointers;
    for (const auto& key : keys) key_pointers.push_back(key.get());
    const grouping::row_groups groups = grouping::group_rows(time, row_times, key_pointers);
    const std::vector<zdr::timespec> out_times = grouping::bucket_times(groups, time);

    aggregated_column_map grouped;
    grouped.insert_or_assign(bare_column_key(read.table, "$timestamp"), grouping::bucket_column(groups, out_times));
    // The table's name on every group's row (finishing would otherwise
    // give it once per distinct row time).
    grouped.insert_or_assign(bare_column_key(read.table, "$table"), table_name_column(read.table, out_times));
    for (std::size_t k = 0; k < keys.size(); ++k)
        grouped.insert_or_assign(bare_column_key(read.table, read.group_keys[k]),
                                 grouping::key_column(groups, *keys[k], out_times));
    // Every store first, then one pass over the rows for all of them (a
    // value column read by several stores comes from memory once).
    table_stores stores;
    // The stores' states are given back off this thread once the groups are
    // filed, or the filing failed (background_release.hpp).
    const struct released_stores {
        table_stores& stores;
        std::size_t groups;
        ~released_stores() { release_in_background(std::move(stores.stores), groups * stores.stores.size()); }
    } released{stores, groups.size()};
    if (const zdr_error_t code = plain_stores(run, read, timestamps.size(), stores); is_failure(code)) return code;
    computed_stores(run, read.table, timestamps.size(), stores);
    fold_stores(run, stores, groups, jobs);
    table_groups listed{groups, out_times, {}, {}};
    order_by_key(listed, key_pointers);
    std::vector<const timestamped_column*> moved;
    finish_stores(stores, read.table, listed, grouped, moved);

    add_statistic_arrays(run, read.table, groups, timestamps.size(), out_times, grouped);
    add_weighted_averages(run, read.table, groups, row_times, key_pointers, out_times, grouped);
    move_into_order(listed, grouped, moved);
    if (!g.groups() && groups.size() == 0) one_group_without_rows(read.table, grouped);
    replace_table_columns(run.columns, read.table, std::move(grouped));
    return zdr_e_ok;
}

// A failure, with its message, when `read` is not grouped by the columns
// of the first table: their groups cannot be merged into one set.
zdr_error_t check_same_group_keys(select_run& run, const select_table_read& read,
                                  const std::vector<std::string>& first_keys)
{
    if (read.group_keys == first_keys) return zdr_e_ok;
    // Named by a GROUP BY column one of the two tables lacks, when that is
    // the difference.
    const auto lacking = [](const std::vector<std::string>& has, const std::vector<std::string>& other) {
        for (const std::string& key : has)
            if (std::find(other.begin(), other.end(), key) == other.end()) return key;
        return std::string{};
    };
    const std::string& first = run.plan.tables.front().table;
    std::string missing = lacking(first_keys, read.group_keys);
    std::string without = read.table;
    if (missing.empty()) {
        missing = lacking(read.group_keys, first_keys);
        without = first;
    }
    if (!missing.empty())
        run.message_sink().push_back(
            fmt::format("Table '{}' has no GROUP BY column '{}': the groups of tables '{}' and '{}' cannot be merged "
                        "into one set; GROUP BY $table keeps them apart.",
                        without, missing, first, read.table));
    else
        run.message_sink().push_back(fmt::format("Tables '{}' and '{}' have different GROUP BY columns: their groups "
                                                 "cannot be merged into one set; GROUP BY $table keeps them apart.",
                                                 first, read.table));
    return zdr_e_invalid_query;
}

// The concatenation of the tables' bare columns `name` into `column`
// (null rows at the times of a table that lacks it), sorted by time; a
// failure, with its message, when their types differ.
zdr_error_t merged_column(select_run& run, const std::string& name, std::shared_ptr<timestamped_column>& column)
{
    for (const select_table_read& read : run.plan.tables) {
        if (!column)
            if (const auto found = find_column(run.columns, bare_column_key(read.table, name)))
                column = std::make_shared<timestamped_column>(found->type);
    }
    for (const select_table_read& read : run.plan.tables) {
        const auto times = find_column(run.columns, bare_column_key(read.table, "$timestamp"));
        const auto found = find_column(run.columns, bare_column_key(read.table, name));
        if (found && found->type != column->type) {
            run.message_sink().push_back(
                fmt::format("Column '{}' has different types in the tables of the statement: its rows cannot be "
                            "merged into one set of groups.",
                            name));
            return zdr_e_incompatible_type;
        }
        if (found) {
            std::visit(
                [&](auto& to) {
                    const auto& from = std::get<std::remove_cvref_t<decltype(to)>>(found->values);
                    for (std::size_t i = 0; i < from.values.size(); ++i)
                        to.push_back(from.timestamps[i], from.values[i]);
                },
                column->values);
        } else if (times) {
            const auto& rows =
                std::visit([](const auto& st) -> const row_times& { return st.timestamps; }, times->values);
            for (const zdr::timespec& t : rows) column->append_value_at_end(t, value_cell::null());
        }
    }
    column->sort_by_timestamp();
    return zdr_e_ok;
}

// The rows of every table as the rows of one table, "$multitables": each
// bare column the concatenation of the tables' columns of that name (null
// rows at the times of a table that lacks it), stably sorted by time, so
// that every column keeps the one row order and the first and last rows
// are those of the merged tables. The GROUP BY columns and the types of a
// name must agree across the tables.
zdr_error_t merge_table_rows(select_run& run, select_table_read& merged)
{
    const std::string multi{multitables_name};
    merged.table = multi;
    merged.group_keys = run.plan.tables.front().group_keys;
    std::vector<std::string> names;
    for (const select_table_read& read : run.plan.tables) {
        if (const zdr_error_t code = check_same_group_keys(run, read, merged.group_keys); is_failure(code)) return code;
        for (const aggregated_column_key& key : read.aggregates) {
            aggregated_column_key bare{key.aggregation, bare_column_key(multi, key.column.column_name).column};
            if (std::find(merged.aggregates.begin(), merged.aggregates.end(), bare) == merged.aggregates.end())
                merged.aggregates.push_back(std::move(bare));
        }
        for (const auto& [key, column] : run.columns)
            if (column && key.column.table_name == read.table && key.column.path.empty() &&
                key.aggregation == aggregation_none && key.column.column_name != "$table" &&
                std::find(names.begin(), names.end(), key.column.column_name) == names.end())
                names.push_back(key.column.column_name);
    }
    std::sort(names.begin(), names.end());
    aggregated_column_map out;
    for (const std::string& name : names) {
        std::shared_ptr<timestamped_column> column;
        if (const zdr_error_t code = merged_column(run, name, column); is_failure(code)) return code;
        out.insert_or_assign(bare_column_key(multi, name), std::move(column));
    }
    for (auto& [key, column] : out) run.columns.insert_or_assign(key, std::move(column));
    run.tables.assign(1, multi);
    return zdr_e_ok;
}

template <typename T>
void add_once(std::vector<T>& list, T value)
{
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// The name a table's column has in the joined rows.
std::string joined_name(const asof_join_plan& join, const std::string& table, const std::string& name)
{
    return join.keeps_own(table, name) ? own_column_name(table, name) : name;
}

// The joined rows' read: the group keys and aggregates of every table,
// under their names in the joined rows.
select_table_read joined_read(const select_run& run)
{
    const std::string multi{multitables_name};
    const asof_join_plan& join = run.plan.asof;
    select_table_read merged;
    merged.table = multi;
    for (const select_table_read& read : run.plan.tables) {
        for (const std::string& key : read.group_keys) {
            add_once(merged.group_keys, join.own_group_key(read.table, key) ? own_column_name(read.table, key) : key);
        }
        for (const aggregated_column_key& key : read.aggregates) {
            const std::string& name = key.column.column_name;
            if (join.merges(name)) add_once(merged.aggregates, {key.aggregation, bare_column_key(multi, name).column});
            if (!join.merges(name) || join.keeps_own(read.table, name))
                add_once(merged.aggregates,
                         {key.aggregation, bare_column_key(multi, joined_name(join, read.table, name)).column});
        }
    }
    return merged;
}

// (name in the joined rows, table, column) of the tables' own columns.
using own_column_names = std::vector<std::tuple<std::string, std::string, std::string>>;

// The joined rows' columns: the merged ones, then each table's own under
// its name in the joined rows (where that is not taken already).
aggregated_column_map joined_columns(const select_run& run, own_column_names& own_names)
{
    const std::string multi{multitables_name};
    const asof_join_plan& join = run.plan.asof;
    aggregated_column_map joined;
    for (const auto& [key, column] : run.columns) {
        if (!column || key.aggregation != aggregation_none) continue;
        if (key.column.table_name == multi) joined.insert_or_assign(key, column);
    }
    for (const select_table_read& read : run.plan.tables) {
        for (const auto& [key, column] : run.columns) {
            if (!column || key.aggregation != aggregation_none || key.column.table_name != read.table) continue;
            aggregated_column_key own = key;
            own.column.table_name = multi;
            own.column.column_name = joined_name(join, read.table, key.column.column_name);
            if (own.column.column_name != key.column.column_name)
                own_names.emplace_back(own.column.column_name, read.table, key.column.column_name);
            if (!joined.contains(own)) joined.insert_or_assign(std::move(own), column);
        }
    }
    return joined;
}

// Each group column of a table's own column, filed under that table's name too.
void refile_own_columns(select_run& run, const own_column_names& own_names)
{
    const std::string multi{multitables_name};
    std::vector<std::pair<aggregated_column_key, std::shared_ptr<timestamped_column>>> refiled;
    for (const auto& [key, column] : run.columns) {
        if (key.column.table_name != multi) continue;
        for (const auto& [joined_as, table, name] : own_names)
            if (key.column.column_name == joined_as)
                refiled.emplace_back(aggregated_column_key{key.aggregation, bare_column_key(table, name).column},
                                     column);
    }
    for (auto& [key, column] : refiled) run.columns.insert_or_assign(std::move(key), std::move(column));
}

// After an ASOF JOIN every table's columns lie on the join's one timeline,
// row for row: the joined rows are one table's, "$multitables", whose
// columns are the merged columns and each table's own columns beside them.
// A name several tables share is the merged column, and a table's own
// column of it, where the statement names it with the table, stands under
// a name of its own (own_column_name), so that neither is taken for the
// other. The joined rows are grouped as that one table; each group column
// of a table's own column is then filed under that table's name too, where
// a reference that names the table reads it.
zdr_error_t group_joined_rows(select_run& run)
{
    const std::string multi{multitables_name};
    select_table_read merged = joined_read(run);
    own_column_names own_names;
    aggregated_column_map joined = joined_columns(run, own_names);
    std::size_t rows = 0;
    bool sized = false;
    for (const auto& [key, column] : joined) {
        if (sized && column->size() != rows) return zdr_e_internal_local;
        rows = column->size();
        sized = true;
    }
    boost::unordered::erase_if(run.columns, [&run](const auto& entry) {
        const std::string& table = entry.first.column.table_name;
        return std::any_of(run.plan.tables.begin(), run.plan.tables.end(),
                           [&table](const select_table_read& read) { return read.table == table; });
    });
    for (auto& [key, column] : joined) run.columns.insert_or_assign(key, std::move(column));
    run.tables.assign(1, multi);
    if (const zdr_error_t code = group_table(run, merged); is_failure(code)) return code;
    refile_own_columns(run, own_names);
    return zdr_e_ok;
}

} // namespace group_by_stage_detail

zdr_error_t group_table_rows(select_run& run, const select_table_read& read)
{
    return group_by_stage_detail::group_table(run, read, false);
}

zdr_error_t group_on_client(select_run& run)
{
    const group_path path = choose_group_path(run);
    if (path == group_path::folded_by_read) return zdr_e_ok;
    // The tables' rows become one table's before they are grouped (or
    // before finishing folds their whole columns).
    select_table_read merged;
    if (merges_table_groups(run.plan))
        if (const zdr_error_t code = group_by_stage_detail::merge_table_rows(run, merged); is_failure(code))
            return code;
    if (path == group_path::whole_columns) return zdr_e_ok;
    for (const client_function& item : run.outputs()) {
        if (const expression* e = group_by_stage_detail::per_row_aggregate(item.expression)) {
            // Named by the clause the statement has: without GROUP BY it is
            // the HAVING that makes the rows one group.
            run.message_sink().push_back(fmt::format("'{}' with {} is not supported yet.", expression_to_string(*e),
                                                     run.plan.grouping.groups() ? "GROUP BY" : "HAVING"));
            return zdr_e_not_implemented;
        }
    }
    switch (path) {
    case group_path::pivot_grouped: return zdr_e_ok;
    case group_path::pivoted: return group_by_stage_detail::group_table(run, pivoted_grouping(run));
    case group_path::joined_rows: return group_by_stage_detail::group_joined_rows(run);
    case group_path::merged_tables: return group_by_stage_detail::group_table(run, merged);
    case group_path::per_table:
    case group_path::folded_by_read:
    case group_path::whole_columns: break;
    }
    for (const select_table_read& read : run.plan.tables) {
        const zdr_error_t code = group_by_stage_detail::group_table(run, read);
        if (is_failure(code)) return code;
    }
    return zdr_e_ok;
}

} // namespace zdr::query
