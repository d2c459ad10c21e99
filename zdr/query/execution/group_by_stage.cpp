#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/evaluation/expression/execute_expression.hpp"
#include "zdr/query/evaluation/expression/expression_columns.hpp"
#include "zdr/query/evaluation/expression/grouped_operands.hpp"
#include "zdr/query/evaluation/expression/two_column_statistics.hpp"
#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query/expression/condition_rewrites.hpp"
#include "zdr/query/expression/contains_aggregation.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/query/result_utilities.hpp"
#include "zdr/query_results/grouping/group_by.hpp"
#include "zdr/time/arithmetic.hpp"

namespace zdr::query {

namespace group_by_stage_detail {

std::shared_ptr<timestamped_column> find_column(const aggregated_column_map& columns, const aggregated_column_key& key)
{
    const auto found = columns.find(key);
    return found == columns.end() ? nullptr : found->second;
}

// Replaces every entry of `table` in the map by `grouped`.
void replace_table_columns(aggregated_column_map& columns, const std::string& table, aggregated_column_map&& grouped)
{
    boost::unordered::erase_if(columns, [&table](const auto& entry) { return entry.first.column.table_name == table; });
    for (auto& [key, column] : grouped) columns.insert_or_assign(key, std::move(column));
}

// The aggregations of an expression (not of a bare column) in the select
// list, each once: (kind, operand).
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
        return;
    }
    if (e.tag() == value_tag::sub_select) return;
    for_each_operand(e, [&out](const expression& operand) { collect_expression_aggregations(operand, out); });
}

// The operand's rows for `table`, evaluated over that table's columns as
// read (before grouping); null when the table gives it no column of its
// rows. Only the table's own plain columns take part: the tables grouped
// before it hold their groups' results under the same names (an
// array_accum column would stand in for a plain one of its name), and
// evaluating the operand over those would fail or read groups as rows.
std::shared_ptr<timestamped_column> operand_rows(const select_run& run, const std::string& table,
                                                 const expression& operand, std::size_t rows)
{
    table_value_columns columns;
    for (const auto& [key, column] : run.columns)
        if (column && key.column.table_name == table && key.column.path.empty() && key.aggregation == aggregation_none)
            columns.add(table, key.column.column_name, column);
    const table_column_list values = evaluate_expression(expression_context{columns, false}, operand);
    for (const table_column& entry : values)
        if (entry.table.name == table && entry.column && entry.column->size() == rows) return entry.column;
    return nullptr;
}

std::shared_ptr<timestamped_column> table_name_column(const std::string& table, std::span<const zdr::timespec> times)
{
    auto out = std::make_shared<timestamped_column>(result_type::string);
    out->reserve(times.size());
    for (const zdr::timespec& t : times) out->append_value_at_end(t, value_cell::of_bytes(table.data(), table.size()));
    return out;
}

// An operand with one value per row of its table: an expression over the
// table's columns without an aggregation, a window or a sub-select in it.
// Its rows are evaluated before grouping and grouped like a column's.
bool row_operand(const expression& e)
{
    if (contains_aggregation(e)) return false;
    bool column = false;
    bool rows = true;
    const auto walk = [&column, &rows](const auto& self, const expression& node) -> void {
        const std::uint8_t tag = node.tag();
        if (tag == value_tag::window || tag == value_tag::sub_select) rows = false;
        if (std::holds_alternative<identifier>(node.storage())) column = true;
        for_each_operand(node, [&self](const expression& operand) { self(self, operand); });
    };
    walk(walk, e);
    return column && rows;
}

bool two_column_statistic(std::uint8_t tag)
{
    return tag == value_tag::covariance || tag == value_tag::correlation || tag == value_tag::slope;
}

// The operands of the two-column statistics (covariance, correlation,
// slope) that are bare columns, each once: each is given per group as an
// array of its rows, which the statistic reads under the operand's grouped
// name (grouped_operand_name), so that a GROUP BY key column (one value per
// group under its own name) or an array_accum of the same column is not
// read in its place.
void collect_statistic_operands(const expression& e, std::vector<expression>& out)
{
    const std::uint8_t tag = e.tag();
    if (two_column_statistic(tag)) {
        for_each_operand(e, [&out](const expression& operand) {
            if (const auto* c = std::get_if<identifier>(&operand.storage()); c && c->path.empty())
                if (std::find(out.begin(), out.end(), operand) == out.end()) out.push_back(operand);
        });
        return;
    }
    if (tag == value_tag::sub_select) return;
    for_each_operand(e, [&out](const expression& operand) { collect_statistic_operands(operand, out); });
}

// The operands of those statistics that are expressions over the rows, each
// once: their rows are given per group as arrays too, under the name the
// statistic looks them up by (grouped_operand_name).
void collect_statistic_expressions(const expression& e, std::vector<expression>& out)
{
    const std::uint8_t tag = e.tag();
    if (two_column_statistic(tag)) {
        for_each_operand(e, [&out](const expression& operand) {
            if (!std::holds_alternative<identifier>(operand.storage()) && row_operand(operand) &&
                std::find(out.begin(), out.end(), operand) == out.end())
                out.push_back(operand);
        });
        return;
    }
    if (tag == value_tag::sub_select) return;
    for_each_operand(e, [&out](const expression& operand) { collect_statistic_expressions(operand, out); });
}

// One double array per group with the group's rows in row order; a null
// number or time is NaN, so that the two operands of a statistic stay
// paired row by row.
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
                    v = b ? hashed_bytes(b->data(), b->size()) : hashed_bytes(nullptr, 0);
                } else {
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
    for (std::size_t g = 0; g < groups.size(); ++g)
        store.push_back(times[g], std::make_shared<const column_vector<double>>(std::move(per_group[g])));
    return out;
}

// A time-weighted average the groups compute: of a bare value column, or
// of an expression over the rows, over the rows' times. The value operand.
const expression* weighted_value_operand(const expression& e)
{
    if (e.tag() != value_tag::time_weighted_avg) return nullptr;
    const auto& node = std::get<expression_alternative<value_tag::time_weighted_avg>>(e.storage());
    if (!node) return nullptr;
    const auto* time = std::get_if<identifier>(&node->right.storage());
    if (time == nullptr || time->column_name != "$timestamp") return nullptr;
    if (const auto* value = std::get_if<identifier>(&node->left.storage()))
        return value->path.empty() ? &node->left : nullptr;
    return row_operand(node->left) ? &node->left : nullptr;
}

void collect_weighted_averages(const expression& e, std::vector<const expression*>& out)
{
    if (weighted_value_operand(e) != nullptr) {
        if (std::none_of(out.begin(), out.end(), [&e](const expression* known) { return *known == e; }))
            out.push_back(&e);
        return;
    }
    if (e.tag() == value_tag::sub_select) return;
    for_each_operand(e, [&out](const expression& operand) { collect_weighted_averages(operand, out); });
}

double row_double(const timestamped_column& values, std::size_t row)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    return std::visit(
        [&](const auto& store) -> double {
            using V = typename std::remove_cvref_t<decltype(store)>::value_type;
            if (row >= store.values.size()) return nan;
            if constexpr (std::is_same_v<V, std::int64_t>)
                return store.values[row] == std::numeric_limits<std::int64_t>::min()
                           ? nan
                           : static_cast<double>(store.values[row]);
            else if constexpr (std::is_same_v<V, double>)
                return store.values[row];
            else if constexpr (std::is_same_v<V, zdr::timespec>)
                return zdr::is_null(store.values[row])
                           ? nan
                           : static_cast<double>(store.values[row].tv_sec) + store.values[row].tv_nsec / 1e9;
            else
                throw_api_exception(zdr_e_incompatible_type, "time_weighted_avg needs a numeric first operand.");
        },
        values.values);
}

// Seconds from `origin` to `t`, exact to the nanosecond before the one
// rounding to double.
double seconds_between(const zdr::timespec& origin, const zdr::timespec& t)
{
    const __int128 ns =
        (static_cast<__int128>(t.tv_sec) - origin.tv_sec) * 1'000'000'000 + (t.tv_nsec - origin.tv_nsec);
    return static_cast<double>(ns) / 1e9;
}

// The time-weighted average of each group. With time buckets every
// group's series covers its bucket [start, start + width): it opens with
// the last value known before the bucket (of the same key values: the
// previous bucket of that key carries it on, nothing before the first) and
// holds its own last value to the bucket's end. Without time buckets a
// group's series covers the statement's time ranges, from the begin of the
// first to the end of the last: the stretch before its first row counts
// with no value and its last row's value is held to the end. Without time
// ranges (or with the whole time line) it runs from its first row to its
// last.
std::shared_ptr<timestamped_column> weighted_averages(const grouping::row_groups& groups,
                                                      const grouping::row_groups& series,
                                                      std::span<const zdr::timespec> times,
                                                      const timestamped_column& values, const select_grouping& g,
                                                      std::span<const zdr::timespec> out_times)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const bool bucketed = !time::is_zero(g.duration);
    const std::vector<time::time_range>& ranges = g.statement_ranges;
    const bool over_ranges = !bucketed && !ranges.empty() && !is_whole_time_line(ranges);
    std::vector<std::vector<std::size_t>> members(groups.size());
    const auto rows = groups.rows();
    for (std::size_t i = 0; i < rows.size(); ++i) members[rows[i]].push_back(i);
    for (auto& m : members)
        std::stable_sort(m.begin(), m.end(), [&](std::size_t a, std::size_t b) { return times[a] < times[b]; });
    // The groups of each key series in bucket order.
    std::vector<std::size_t> order(groups.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    const auto series_of = [&](std::size_t group) { return series.rows()[groups.first_rows()[group]]; };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (series_of(a) != series_of(b)) return series_of(a) < series_of(b);
        return groups.buckets()[a] < groups.buckets()[b];
    });
    std::vector<double> result(groups.size(), nan);
    std::vector<double> xs, ts;
    double carried = nan;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t group = order[k];
        if (k == 0 || series_of(group) != series_of(order[k - 1])) carried = nan;
        const std::vector<std::size_t>& m = members[group];
        xs.clear();
        ts.clear();
        const zdr::timespec origin = bucketed      ? groups.buckets()[group]
                                     : over_ranges ? ranges.front().first
                                                   : times[m.front()];
        double last = carried;
        if (bucketed || over_ranges) {
            xs.push_back(carried);
            ts.push_back(0.0);
        }
        for (const std::size_t row : m) {
            const double x = row_double(values, row);
            xs.push_back(x);
            ts.push_back(seconds_between(origin, times[row]));
            if (!std::isnan(x)) last = x;
        }
        if (bucketed) {
            time::interval_state step{origin, g.duration, time::day_of_month(origin)};
            time::apply_interval(step, 1);
            xs.push_back(last);
            ts.push_back(seconds_between(origin, step.point));
            carried = last;
        }
        if (over_ranges) {
            xs.push_back(row_double(values, m.back()));
            ts.push_back(seconds_between(origin, ranges.back().second));
        }
        result[group] = series_time_weighted_average(xs, ts);
    }
    // Finished values: a bucket filled later has no value, not a state.
    auto out = std::make_shared<timestamped_column>(result_type::double_value);
    auto& store = std::get<double_values>(out->values);
    store.reserve(groups.size());
    for (std::size_t group = 0; group < groups.size(); ++group) store.push_back(out_times[group], result[group]);
    return out;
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

    std::vector<std::shared_ptr<timestamped_column>> keys;
    std::vector<const timestamped_column*> key_pointers;
    for (const std::string& name : read.group_keys) {
        auto key = find_column(run.columns, bare_column_key(read.table, name));
        if (!key) {
            run.message_sink().push_back(
                fmt::format("GROUP BY column '{}' was not read from table '{}'.", name, read.table));
            return zdr_e_internal_local;
        }
        key_pointers.push_back(key.get());
        keys.push_back(std::move(key));
    }
    const grouping::row_groups groups =
        grouping::group_rows(time, std::span<const zdr::timespec>{timestamps.data(), timestamps.size()}, key_pointers);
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
    std::vector<grouping::grouped_column> stores;
    std::vector<std::shared_ptr<timestamped_column>> store_values;
    std::vector<aggregated_column_key> targets; // where each of the first stores is filed
    stores.reserve(read.aggregates.size());
    for (const aggregated_column_key& key : read.aggregates) {
        auto values = find_column(run.columns, {aggregation_none, key.column});
        aggregated_column_key target = key;
        if (!values && run.joined_times.has_value()) {
            // After an ASOF JOIN a column that several tables have is one
            // merged column on the join's timeline: it is aggregated once,
            // under the joined rows' own table.
            target.column.table_name = std::string{multitables_name};
            if (run.columns.contains(target) || std::find(targets.begin(), targets.end(), target) != targets.end())
                continue;
            values = find_column(run.columns, {aggregation_none, target.column});
            if (values && values->size() != timestamps.size()) return zdr_e_internal_local;
        }
        if (!values) {
            run.message_sink().push_back(
                fmt::format("Column '{}' was not read from table '{}'.", key.column.column_name, read.table));
            return zdr_e_internal_local;
        }
        stores.emplace_back(key.aggregation, values->type);
        store_values.push_back(std::move(values));
        targets.push_back(std::move(target));
    }
    std::vector<std::pair<aggregation_code, expression>> computed;
    for (const client_function& item : run.outputs()) collect_expression_aggregations(item.expression, computed);
    // The computed ones that read rows of this table, by their place in
    // `computed`.
    std::vector<std::size_t> computed_stores(computed.size(), stores.size() + computed.size());
    for (std::size_t c = 0; c < computed.size(); ++c) {
        auto values = operand_rows(run, read.table, computed[c].second, timestamps.size());
        if (!values) continue; // nothing of this table: the aggregation reads no value here
        computed_stores[c] = stores.size();
        stores.emplace_back(computed[c].first, values->type);
        store_values.push_back(std::move(values));
    }
    // Many rows: the stores fold as jobs spread by the port over its
    // threads (the stores share nothing but the rows they read), those over
    // one value column that share one pass over the rows in one job. Few:
    // every store in one pass over the rows.
    constexpr std::size_t rows_for_jobs = 65536;
    for (grouping::grouped_column& store : stores) store.size_for(groups);
    std::vector<grouping::grouped_column*> store_pointers;
    std::vector<const timestamped_column*> value_pointers;
    for (std::size_t i = 0; i < stores.size(); ++i) {
        store_pointers.push_back(&stores[i]);
        value_pointers.push_back(store_values[i].get());
    }
    if (jobs && stores.size() > 1 && groups.rows().size() >= rows_for_jobs)
        grouping::update_in_jobs(
            store_pointers, value_pointers, groups.rows(),
            [&](std::size_t count, const std::function<void(std::size_t)>& job) { run.cluster.run_jobs(count, job); });
    else
        grouping::update_together(store_pointers, value_pointers, groups.rows());
    // The groups are listed by bucket, then by key value (nulls first), as
    // the merged node replies list theirs: the statement's rows come in one
    // order whichever side aggregates, not in the order of the groups'
    // first rows. The finished values are made in that order (the states
    // some kinds keep beside their rows follow it); the other columns are
    // moved into it below.
    std::vector<std::uint64_t> positions;
    std::vector<std::size_t> order;
    if (groups.size() > 1) {
        positions = grouping::group_positions_by_key(groups, key_pointers);
        order.resize(groups.size());
        for (std::size_t g = 0; g < groups.size(); ++g) order[positions[g]] = g;
    }
    std::vector<const timestamped_column*> moved;
    // A group whose values the kind cannot fold together has no value: the
    // statement fails, named by the aggregation, rather than giving the
    // group a null.
    const auto finished = [&](grouping::grouped_column& store, const std::string& operand) {
        try {
            auto column = grouping::result_column(store, groups.size(), out_times, order);
            moved.push_back(column.get());
            return column;
        } catch (const api_exception& e) {
            if (e.code() == zdr_e_timeout) throw; // the call's deadline, not the group's values
            throw api_exception(e.code(), fmt::format("'{}({})' cannot be computed per group: the values of a group "
                                                      "cannot be aggregated together.",
                                                      zdr::aggregation_type_name(store.kind()), operand));
        }
    };
    for (std::size_t a = 0; a < targets.size(); ++a)
        grouped.insert_or_assign(targets[a], finished(stores[a], targets[a].column.column_name));
    for (std::size_t c = 0; c < computed.size(); ++c) {
        if (computed_stores[c] >= stores.size()) continue;
        const expression& operand = computed[c].second;
        const aggregation_code kind = computed[c].first;
        auto column = finished(stores[computed_stores[c]], expression_to_string(operand));
        // HAVING names it by the operand's condition form.
        if (const auto form = to_conditional_expression(operand))
            grouped.insert_or_assign(
                aggregated_column_key{kind, bare_column_key(read.table, grouped_condition_operand_name(*form)).column},
                column);
        grouped.insert_or_assign(
            aggregated_column_key{kind, bare_column_key(read.table, grouped_operand_name(operand)).column},
            std::move(column));
    }

    std::vector<expression> operands;
    for (const client_function& item : run.outputs()) collect_statistic_operands(item.expression, operands);
    for (const expression& operand : operands) {
        const auto& c = std::get<identifier>(operand.storage());
        if (!c.table_name.empty() && c.table_name != read.table) continue; // another table's column
        const auto values = find_column(run.columns, bare_column_key(read.table, c.column_name));
        if (!values) continue; // the table lacks it: the statistic reads no value there
        grouped.insert_or_assign(
            aggregated_column_key{zdr::aggregation_type::array_accum,
                                  bare_column_key(read.table, grouped_operand_name(operand)).column},
            group_arrays(groups, *values, out_times));
    }
    std::vector<expression> expressions;
    for (const client_function& item : run.outputs()) collect_statistic_expressions(item.expression, expressions);
    for (const expression& operand : expressions) {
        const auto values = operand_rows(run, read.table, operand, timestamps.size());
        if (!values) continue; // nothing of this table: the statistic reads no value there
        grouped.insert_or_assign(
            aggregated_column_key{zdr::aggregation_type::array_accum,
                                  bare_column_key(read.table, grouped_operand_name(operand)).column},
            group_arrays(groups, *values, out_times));
    }
    std::vector<const expression*> weighted;
    for (const client_function& item : run.outputs()) collect_weighted_averages(item.expression, weighted);
    if (!weighted.empty()) {
        const grouping::row_groups series = grouping::group_rows(
            {}, std::span<const zdr::timespec>{timestamps.data(), timestamps.size()}, key_pointers);
        const std::span<const zdr::timespec> row_time{timestamps.data(), timestamps.size()};
        for (const expression* e : weighted) {
            const expression& operand = *weighted_value_operand(*e);
            const auto* bare = std::get_if<identifier>(&operand.storage());
            const auto values = bare != nullptr
                                    ? find_column(run.columns, bare_column_key(read.table, bare->column_name))
                                    : operand_rows(run, read.table, operand, timestamps.size());
            if (!values) continue; // the table lacks it: no value there
            grouped.insert_or_assign(
                aggregated_column_key{zdr::aggregation_type::time_weighted_avg,
                                      bare_column_key(read.table, expression_to_string(*e)).column},
                weighted_averages(groups, series, row_time, *values, g, out_times));
        }
    }
    // Every other column of the groups into the order of the finished
    // values; a column filed under two names (an operand's two forms) moves
    // once.
    if (!positions.empty()) {
        for (auto& [key, column] : grouped) {
            if (!column || std::find(moved.begin(), moved.end(), column.get()) != moved.end()) continue;
            column->permute_rows(positions);
            moved.push_back(column.get());
        }
    }
    // Without GROUP BY a table is one group even without rows (counts of 0,
    // no value for the other kinds), as the whole-column folds give it.
    if (!g.groups() && groups.size() == 0) {
        const zdr::timespec at[] = {zdr::null_timespec};
        for (auto& [key, column] : grouped) {
            if (key == bare_column_key(read.table, "$table"))
                column = table_name_column(read.table, at);
            else if (column)
                column->fill_timestamps(at);
        }
    }
    replace_table_columns(run.columns, read.table, std::move(grouped));
    return zdr_e_ok;
}

// A select item the grouped columns cannot give per group: an aggregation
// over an expression, or a two-column statistic (they read the rows).
const expression* per_row_aggregate(const expression& e)
{
    const std::uint8_t tag = e.tag();
    if (tag == value_tag::aggregation) return nullptr;
    if (two_column_statistic(tag)) {
        // Over columns, and expressions over the rows, they read each
        // group's rows as arrays.
        bool rows = true;
        for_each_operand(e, [&rows](const expression& operand) {
            rows = rows && (std::holds_alternative<identifier>(operand.storage()) || row_operand(operand));
        });
        return rows ? nullptr : &e;
    }
    if (tag == value_tag::time_weighted_avg) return weighted_value_operand(e) != nullptr ? nullptr : &e;
    if (tag == value_tag::sub_select) return nullptr;
    const expression* found = nullptr;
    for_each_operand(e, [&found](const expression& operand) {
        if (found == nullptr) found = per_row_aggregate(operand);
    });
    return found;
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
        if (read.group_keys != merged.group_keys) {
            // Named by a GROUP BY column one of the two tables lacks, when
            // that is the difference.
            const auto lacking = [](const std::vector<std::string>& has, const std::vector<std::string>& other) {
                for (const std::string& key : has)
                    if (std::find(other.begin(), other.end(), key) == other.end()) return key;
                return std::string{};
            };
            const std::string& first = run.plan.tables.front().table;
            std::string missing = lacking(merged.group_keys, read.group_keys);
            std::string without = read.table;
            if (missing.empty()) {
                missing = lacking(read.group_keys, merged.group_keys);
                without = first;
            }
            if (!missing.empty())
                run.message_sink().push_back(fmt::format(
                    "Table '{}' has no GROUP BY column '{}': the groups of tables '{}' and '{}' cannot be merged into "
                    "one set; GROUP BY $table keeps them apart.",
                    without, missing, first, read.table));
            else
                run.message_sink().push_back(
                    fmt::format("Tables '{}' and '{}' have different GROUP BY columns: their groups cannot be merged "
                                "into one set; GROUP BY $table keeps them apart.",
                                first, read.table));
            return zdr_e_invalid_query;
        }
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
        for (const select_table_read& read : run.plan.tables) {
            if (!column)
                if (const auto found = find_column(run.columns, bare_column_key(read.table, name)))
                    column = std::make_shared<timestamped_column>(found->type);
        }
        for (const select_table_read& read : run.plan.tables) {
            const auto times = find_column(run.columns, bare_column_key(read.table, "$timestamp"));
            const auto found = find_column(run.columns, bare_column_key(read.table, name));
            if (found && found->type != column->type) {
                run.message_sink().push_back(fmt::format(
                    "Column '{}' has different types in the tables of the statement: its rows cannot be merged into "
                    "one set of groups.",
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
        out.insert_or_assign(bare_column_key(multi, name), std::move(column));
    }
    for (auto& [key, column] : out) run.columns.insert_or_assign(key, std::move(column));
    run.tables.assign(1, multi);
    return zdr_e_ok;
}

// After an ASOF JOIN every table's columns lie on the join's one timeline,
// row for row: the joined rows are one table's, "$multitables", whose
// columns are the merged columns and each table's own columns beside them
// (a name of several tables that was not merged reads the first table's).
// Grouped by key columns, they are grouped as that one table.
zdr_error_t group_joined_rows(select_run& run)
{
    const std::string multi{multitables_name};
    select_table_read merged;
    merged.table = multi;
    for (const select_table_read& read : run.plan.tables) {
        for (const std::string& key : read.group_keys)
            if (std::find(merged.group_keys.begin(), merged.group_keys.end(), key) == merged.group_keys.end())
                merged.group_keys.push_back(key);
        for (aggregated_column_key key : read.aggregates) {
            key.column.table_name = multi;
            if (std::find(merged.aggregates.begin(), merged.aggregates.end(), key) == merged.aggregates.end())
                merged.aggregates.push_back(std::move(key));
        }
    }
    aggregated_column_map joined;
    std::size_t rows = 0;
    bool sized = false;
    for (const auto& [key, column] : run.columns) {
        if (!column || key.aggregation != aggregation_none) continue;
        if (key.column.table_name == multi) joined.insert_or_assign(key, column);
    }
    for (const select_table_read& read : run.plan.tables) {
        for (const auto& [key, column] : run.columns) {
            if (!column || key.aggregation != aggregation_none || key.column.table_name != read.table) continue;
            aggregated_column_key own = key;
            own.column.table_name = multi;
            if (!joined.contains(own)) joined.insert_or_assign(std::move(own), column);
        }
    }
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
    return group_table(run, merged);
}

} // namespace group_by_stage_detail

zdr_error_t group_table_rows(select_run& run, const select_table_read& read)
{
    return group_by_stage_detail::group_table(run, read, false);
}

zdr_error_t group_on_client(select_run& run)
{
    // The read folded the groups as the rows arrived.
    if (run.grouped_by_read) return zdr_e_ok;
    // The tables' rows become one table's before they are grouped.
    select_table_read merged;
    const bool merging = merges_table_groups(run.plan);
    if (merging)
        if (const zdr_error_t code = group_by_stage_detail::merge_table_rows(run, merged); is_failure(code))
            return code;
    // Without GROUP BY the aggregations fold whole columns as the select
    // list is finished, unless a HAVING is to test them first: then the
    // rows of each table (or of the merged tables) are one group.
    if (!run.plan.grouping.groups() && !run.plan.clauses.having) return zdr_e_ok;
    // After an ASOF JOIN every table's columns lie on the join's one
    // timeline: grouped by time alone, each table's groups are the same;
    // grouped by key columns too, they would not be.
    const bool joined_keys = run.joined_times.has_value() && run.plan.tables.size() > 1 &&
                             !run.plan.grouping.by_table && run.plan.grouping.keys;
    for (const client_function& item : run.outputs()) {
        if (const expression* e = group_by_stage_detail::per_row_aggregate(item.expression)) {
            // Named by the clause the statement has: without GROUP BY it is
            // the HAVING that makes the rows one group.
            run.message_sink().push_back(fmt::format("'{}' with {} is not supported yet.", expression_to_string(*e),
                                                     run.plan.grouping.groups() ? "GROUP BY" : "HAVING"));
            return zdr_e_not_implemented;
        }
    }
    // After PIVOT the rows are the spread columns of one table.
    if (run.reshape.pivoted)
        return run.reshape.grouped ? zdr_e_ok : group_by_stage_detail::group_table(run, pivoted_grouping(run));
    if (joined_keys) return group_by_stage_detail::group_joined_rows(run);
    if (merging) return group_by_stage_detail::group_table(run, merged);
    for (const select_table_read& read : run.plan.tables) {
        const zdr_error_t code = group_by_stage_detail::group_table(run, read);
        if (is_failure(code)) return code;
    }
    return zdr_e_ok;
}

} // namespace zdr::query
