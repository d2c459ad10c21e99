#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "zdr/network/call_deadline.hpp"
#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/common/background_release.hpp"
#include "zdr/query/evaluation/expression/execute_expression.hpp"
#include "zdr/query/execution/pivot_outputs.hpp"
#include "zdr/query/execution/pivot_rows.hpp"
#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query/expression/makers.hpp"
#include "zdr/query/result_utilities.hpp"
#include "zdr/query_results/grouping/group_by.hpp"

namespace zdr::query {

namespace pivot_stage_detail {

// The pivot values met so far, each once: by its key bytes, its text and
// its first row.
struct pivot_values {
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::string> texts;
    // (table part, row) of each value's first row.
    std::vector<std::pair<std::size_t, std::size_t>> first_rows;
};

// The value of a group whose pivot value is null.
constexpr std::size_t no_value = ~std::size_t{0};

// The pivot value of each group of the rows of table part `p` (`local`,
// grouped by the grouping step of GROUP BY with its pivot column the one
// key) into `value_of`, no_value for the null value's group. The values not
// met before join `values`, bounded before the columns of one more value
// are made (`value_columns` columns a value).
template <typename Values>
zdr_error_t pivot_groups(select_run& run, const std::vector<table_part>& parts, std::size_t p,
                         const grouping::row_groups& local, std::size_t value_columns,
                         std::vector<std::size_t>& value_of, pivot_values& values)
{
    const auto& pivot = std::get<Values>(parts[p].pivot->values);
    value_of.assign(local.size(), no_value);
    // Rows of a text or blob share a few buffers: each buffer's value is
    // found once, later groups of it by its address.
    constexpr bool by_buffer = std::is_same_v<typename Values::value_type, buffer_handle>;
    [[maybe_unused]] std::conditional_t<by_buffer, buffer_values_seen, std::monostate> seen;
    for (std::size_t g = 0; g < local.size(); ++g) {
        const std::size_t row = local.first_rows()[g];
        const auto& v = pivot.values[row];
        if (is_null_value(v)) continue;
        if constexpr (by_buffer) {
            if (const std::optional<std::size_t> known = seen.find(v.get())) {
                value_of[g] = *known;
                continue;
            }
        }
        auto [at, fresh] = values.index.try_emplace(key_of(v), values.texts.size());
        if (fresh) {
            if ((values.texts.size() + 1) * std::max<std::size_t>(value_columns, 1) > max_pivot_columns)
                return refuse_too_many_values(run, run.plan.pivot->name);
            values.texts.push_back(text_of(v));
            values.first_rows.emplace_back(p, row);
        }
        value_of[g] = at->second;
        if constexpr (by_buffer) seen.note(v.get(), at->second);
    }
    return zdr_e_ok;
}

// The values in ascending pivot order (values that compare equal in the
// order they were met).
template <typename Values>
std::vector<std::size_t> pivot_order(const std::vector<table_part>& parts, const pivot_values& values)
{
    std::vector<std::size_t> order(values.first_rows.size());
    for (std::size_t v = 0; v < order.size(); ++v) order[v] = v;
    const auto value_at = [&](std::size_t v) -> const auto&
    {
        const auto [p, row] = values.first_rows[v];
        return std::get<Values>(parts[p].pivot->values).values[row];
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return value_less(value_at(a), value_at(b)); });
    return order;
}

// The rows of the table parts grouped by their pivot column alone.
template <typename Values>
grouping::row_groups group_by_value(const table_part& part, const grouping::time_grouping& time)
{
    const auto& pivot = std::get<Values>(part.pivot->values);
    const timestamped_column* const keys[] = {part.pivot.get()};
    return grouping::group_rows(time, std::span<const zdr::timespec>(pivot.timestamps.begin(), pivot.size()), keys);
}

// The rows of each pivot value, grouped over every table part by the
// grouping step of GROUP BY (one key column, no time bucket), bounded.
template <typename Values>
zdr_error_t value_rows(select_run& run, const std::vector<table_part>& parts, std::size_t value_columns,
                       std::vector<pivot_group>& groups, std::vector<std::string>& texts,
                       std::vector<std::size_t>& order)
{
    pivot_values values;
    std::vector<std::size_t> value_of;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const grouping::row_groups local = group_by_value<Values>(parts[p], {});
        if (const zdr_error_t code = pivot_groups<Values>(run, parts, p, local, value_columns, value_of, values);
            is_failure(code))
            return code;
        groups.resize(values.texts.size());
        for (pivot_group& group : groups) group.rows.resize(parts.size());
        const std::span<const grouping::group_index> of_row = local.rows();
        network::in_checked_blocks(of_row.size(), network::deadline_check::default_stride,
                                   [&](std::size_t first, std::size_t last) {
                                       for (std::size_t i = first; i < last; ++i) {
                                           const std::size_t g = value_of[of_row[i]];
                                           if (g != no_value)
                                               groups[g].rows[p].push_back(static_cast<std::uint32_t>(i));
                                       }
                                   });
    }
    order = pivot_order<Values>(parts, values);
    texts = std::move(values.texts);
    return zdr_e_ok;
}

// What a GROUP BY of time buckets after PIVOT aggregates: per spread entry
// built of aggregations of bare columns alone, its (kind, column) pairs,
// those of columns the table has in `stored` with the columns in `sources`.
// False where a spread entry reads more, or a window is in the select list.
bool bucket_aggregates(const select_run& run, const table_part& part,
                       std::vector<std::pair<aggregation_code, std::string>>& stored,
                       std::vector<std::shared_ptr<timestamped_column>>& sources)
{
    std::vector<std::pair<aggregation_code, std::string>> needed;
    for (const auto& value : run.plan.pivot->values)
        if (!only_aggregated_columns(value.second, needed)) return false;
    for (const client_function& item : *run.plan.outputs)
        if (item.expression.tag() == value_tag::window) return false;
    for (const auto& [kind, name] : needed) {
        const auto found =
            std::find_if(part.values.begin(), part.values.end(), [&](const value_source& v) { return v.name == name; });
        if (found == part.values.end()) continue;
        sources.push_back(found->column);
        stored.emplace_back(kind, name);
    }
    return true;
}

// The pivoted columns take the place of the tables' columns, which are
// given back off this thread: a text row holds a shared buffer, and a
// million rows' releases of them are a good part of the stage.
void consume_table_columns(select_run& run, aggregated_column_map&& pivoted)
{
    std::size_t rows = 0;
    for (const auto& [key, column] : run.columns)
        if (column) rows += column->size();
    aggregated_column_map consumed = std::exchange(run.columns, std::move(pivoted));
    release_in_background(std::move(consumed), rows);
}

// The spread columns of a GROUP BY of time buckets after PIVOT taken as the
// statement's one table: per value of `texts` (in `order`), the outputs
// `names`.
zdr_error_t take_grouped_spread(select_run& run, const std::vector<std::string>& texts,
                                const std::vector<std::size_t>& order, const std::vector<std::string>& names,
                                aggregated_column_map columns)
{
    std::vector<std::vector<std::string>> names_of(texts.size(), names);
    reshape_outputs(run, texts, order, names_of);
    run.reshape.grouped = true;
    consume_table_columns(run, std::move(columns));
    run.tables = {pivot_table};
    return zdr_e_ok;
}

// The groups of one table by (bucket, pivot value) and where each lands:
// its value, its bucket start and its place on the bucket axis.
struct bucket_groups {
    const grouping::row_groups& groups;
    const std::vector<std::size_t>& value_of;
    const std::vector<zdr::timespec>& starts;
    const std::vector<zdr::timespec>& axis;
    const std::vector<std::string>& texts;
    const std::vector<std::size_t>& order;
};

// Every aggregate of `stored` folded over the groups' rows, one store each.
std::vector<grouping::grouped_column> fold_stored(const bucket_groups& b,
                                                  const std::vector<std::pair<aggregation_code, std::string>>& stored,
                                                  const std::vector<std::shared_ptr<timestamped_column>>& sources)
{
    std::vector<grouping::grouped_column> stores;
    stores.reserve(stored.size());
    for (std::size_t a = 0; a < stored.size(); ++a) stores.emplace_back(stored[a].first, sources[a]->type);
    std::vector<grouping::grouped_column*> store_pointers;
    std::vector<const timestamped_column*> value_pointers;
    for (std::size_t a = 0; a < stores.size(); ++a) {
        store_pointers.push_back(&stores[a]);
        value_pointers.push_back(sources[a].get());
    }
    grouping::update_together(store_pointers, value_pointers, b.groups.rows());
    return stores;
}

// Group k's place on the axis. Groups of one bucket mostly follow each
// other: the place of the group before is reused for the same start.
std::vector<std::size_t> axis_slots(const bucket_groups& b)
{
    const std::size_t count = b.groups.size();
    std::vector<std::size_t> slot(count, 0);
    bool have_last = false;
    std::size_t last_slot = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (b.value_of[k] == no_value) continue;
        if (!have_last || b.starts[k] != b.axis[last_slot]) {
            last_slot =
                static_cast<std::size_t>(std::lower_bound(b.axis.begin(), b.axis.end(), b.starts[k]) - b.axis.begin());
            have_last = true;
        }
        slot[k] = last_slot;
    }
    return slot;
}

// One finished aggregate spread onto the axis, a {kind, "V.x"} column per
// value: each bucket takes its group's row of the value, else the empty
// group's (row `count`).
void spread_one(const bucket_groups& b, const std::pair<aggregation_code, std::string>& stored,
                const timestamped_column& finished, const std::vector<std::size_t>& slot, const row_times& axis_times,
                aggregated_column_map& columns)
{
    const std::size_t count = b.groups.size();
    // Per value, the row of each axis bucket: its group's, else the empty one.
    std::vector<std::vector<std::size_t>> row_of(b.texts.size(), std::vector<std::size_t>(b.axis.size(), count));
    for (std::size_t k = 0; k < count; ++k)
        if (b.value_of[k] != no_value) row_of[b.value_of[k]][slot[k]] = k;
    for (std::size_t v : b.order) {
        network::check_call_deadline();
        auto column = std::make_shared<timestamped_column>(finished.type, finished.aggregation);
        std::visit(
            [&](auto& target) {
                using values_type = std::decay_t<decltype(target)>;
                using value_type = typename values_type::value_type;
                const auto& from = std::get<values_type>(finished.values);
                target.timestamps = axis_times;
                target.values.assign(b.axis.size(), null_storage_value<value_type>());
                for (std::size_t i = 0; i < b.axis.size(); ++i) target.values[i] = from.values[row_of[v][i]];
            },
            column->values);
        // Texts that print alike keep the first value's columns.
        columns.try_emplace(
            aggregated_column_key{stored.first,
                                  bare_column_key(pivot_table, fmt::format("{}.{}", b.texts[v], stored.second)).column},
            std::move(column));
    }
}

// Every aggregate of `stored` folded over the groups, one more group left
// empty: its value is what a bucket without rows of a value gets. Each
// value's aggregates are spread onto the axis as {kind, "V.x"} columns of
// the spread columns' table.
void spread_aggregates(const bucket_groups& b, const std::vector<std::pair<aggregation_code, std::string>>& stored,
                       const std::vector<std::shared_ptr<timestamped_column>>& sources, aggregated_column_map& columns)
{
    const std::size_t count = b.groups.size();
    std::vector<grouping::grouped_column> stores = fold_stored(b, stored, sources);
    std::vector<zdr::timespec> result_times(b.starts);
    result_times.push_back(zdr::null_timespec);
    const std::vector<std::size_t> slot = axis_slots(b);
    const row_times axis_times(column_vector<zdr::timespec>(b.axis.begin(), b.axis.end()));
    add_axis_column(axis_times, b.axis, columns);
    for (std::size_t a = 0; a < stores.size(); ++a) {
        const std::shared_ptr<timestamped_column> finished =
            grouping::result_column(stores[a], count + 1, result_times);
        spread_one(b, stored[a], *finished, slot, axis_times, columns);
    }
}

// PIVOT followed by a GROUP BY of time buckets over one table: the rows are
// grouped by (bucket, pivot value) and aggregated first, and only the
// aggregates are spread, one row per bucket, so that the work and the
// memory follow the rows and the groups, not the rows times the values.
// What it leaves is what spreading and then grouping leave: per value V and
// aggregated column x the column {kind, "$multitables"."V.x"} with a row per
// bucket that holds any row of a value (the kind's empty value where V has
// none), and "$timestamp" the bucket starts. Gives none, having done
// nothing, where that shortcut does not apply.
template <typename Values>
std::optional<zdr_error_t> group_then_spread(select_run& run, const std::vector<table_part>& parts)
{
    const pivot_request& request = *run.plan.pivot;
    const table_part& part = parts.front();
    // The columns of the table the aggregations read.
    std::vector<std::shared_ptr<timestamped_column>> sources;
    std::vector<std::pair<aggregation_code, std::string>> stored;
    if (!bucket_aggregates(run, part, stored, sources)) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& [kind, name] : stored)
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    std::sort(names.begin(), names.end());

    // Many rows of a text in time order: grouped in runs of whole buckets on
    // the handle's threads.
    if constexpr (std::is_same_v<Values, buffer_values>) {
        bucket_spread chunked;
        if (const std::optional<zdr_error_t> code =
                spread_bucket_chunks(run, part, stored, sources, names.size(), chunked)) {
            if (is_failure(*code)) return code;
            return take_grouped_spread(run, chunked.texts, chunked.order, names, std::move(chunked.columns));
        }
    }

    const select_grouping& g = run.plan.grouping;
    const grouping::time_grouping time{g.duration, g.origin};
    const grouping::row_groups groups = group_by_value<Values>(part, time);
    // The values, each once, and the bucket axis of the groups of a value.
    const std::vector<zdr::timespec> starts = grouping::bucket_times(groups, time);
    std::vector<std::size_t> value_of;
    pivot_values values;
    if (const zdr_error_t code = pivot_groups<Values>(run, parts, 0, groups, names.size(), value_of, values);
        is_failure(code))
        return code;
    std::vector<zdr::timespec> axis;
    // Groups are numbered in the order of their first rows, so those of one
    // bucket mostly follow each other: repeats of the last start are left
    // out before the sort.
    for (std::size_t k = 0; k < groups.size(); ++k)
        if (value_of[k] != no_value && (axis.empty() || axis.back() != starts[k])) axis.push_back(starts[k]);
    std::sort(axis.begin(), axis.end());
    axis.erase(std::unique(axis.begin(), axis.end()), axis.end());
    const std::vector<std::size_t> order = pivot_order<Values>(parts, values);
    const std::vector<std::string>& texts = values.texts;
    if (!names.empty() && axis.size() > max_pivot_cells / (texts.size() * stored.size() + 1))
        return refuse_too_many_cells(run, request.name, texts.size() * stored.size(), axis.size());

    aggregated_column_map columns;
    spread_aggregates({groups, value_of, starts, axis, texts, order}, stored, sources, columns);
    return take_grouped_spread(run, texts, order, names, std::move(columns));
}

template <typename Values>
zdr_error_t spread_on_axis(select_run& run, const std::vector<table_part>& parts, const std::vector<std::string>& texts,
                           const std::vector<std::size_t>& order, const std::vector<std::string>& names,
                           const std::map<std::string, const timestamped_column*>& models,
                           const std::vector<std::vector<placed_rows>>& rows, const std::vector<zdr::timespec>& axis);

template <typename Values>
zdr_error_t spread(select_run& run, std::vector<table_part>& parts)
{
    // Grouped by time buckets alone next: one table's rows are grouped
    // before they are spread.
    const select_grouping& buckets = run.plan.grouping;
    if (parts.size() == 1 && run.plan.clauses.aggregate_on_client && !time::is_zero(buckets.duration) &&
        !buckets.keys && !buckets.by_table && !buckets.by_timestamp && run.plan.clauses.join == join_type::inner)
        if (const std::optional<zdr_error_t> code = group_then_spread<Values>(run, parts)) return *code;
    std::size_t value_columns = 0;
    for (const table_part& part : parts) value_columns = std::max(value_columns, part.values.size());

    std::vector<pivot_group> groups;
    std::vector<std::string> texts;
    std::vector<std::size_t> order;
    if (const zdr_error_t code = value_rows<Values>(run, parts, value_columns, groups, texts, order); is_failure(code))
        return code;

    // The names each pivot value has columns for, by name.
    std::vector<std::string> names;
    for (const table_part& part : parts)
        for (const value_source& v : part.values)
            if (std::find(names.begin(), names.end(), v.name) == names.end()) names.push_back(v.name);
    std::sort(names.begin(), names.end());

    // A column's type is the first table's that has it; another table with
    // another storage under that name cannot share its columns.
    std::map<std::string, const timestamped_column*> models;
    for (const table_part& part : parts) {
        for (const value_source& v : part.values) {
            auto [at, fresh] = models.try_emplace(v.name, v.column.get());
            if (!fresh && at->second->values.index() != v.column->values.index())
                return refuse(
                    run, zdr_e_incompatible_type,
                    fmt::format("PIVOT cannot spread the column '{}': its type differs between tables.", v.name));
        }
    }

    // Every (value, name) column's rows, then the time axis of them all.
    std::vector<std::vector<placed_rows>> rows(groups.size());
    std::vector<const placed_rows*> distinct;
    network::deadline_check deadline;
    for (std::size_t g : order) {
        rows[g].reserve(names.size());
        for (const std::string& name : names) {
            rows[g].push_back(rows_of(parts, groups[g], name));
            deadline.step(rows[g].back().size() + 1);
            // One table: every name of a value has the same rows.
            if (parts.size() > 1 || rows[g].size() == 1) distinct.push_back(&rows[g].back());
        }
    }
    std::optional<std::vector<zdr::timespec>> axis;
    if (parts.size() == 1) axis = one_table_axis(parts.front(), groups, order);
    if (!axis) axis = time_axis(distinct);
    return spread_on_axis<Values>(run, parts, texts, order, names, models, rows, *axis);
}

// The column of one (value, name) over the axis: each of its rows at the
// first axis place of its time not taken yet. Null: the value has no row
// of that name.
zdr_error_t spread_value_column(const std::vector<table_part>& parts, const std::string& name,
                                const std::map<std::string, const timestamped_column*>& models,
                                const placed_rows& placed, const std::vector<zdr::timespec>& axis,
                                const row_times& axis_times, std::shared_ptr<timestamped_column>& column)
{
    std::vector<std::pair<std::size_t, std::uint32_t>> positions;
    positions.reserve(placed.size());
    std::size_t cursor = 0;
    const timestamped_column* source = nullptr;
    for (const auto& [t, where] : placed) {
        while (cursor < axis.size() && axis[cursor] < t) ++cursor;
        // Within the axis by construction; checked all the same.
        if (cursor == axis.size()) return zdr_e_internal_local;
        const table_part& part = parts[where.first];
        const auto found =
            std::find_if(part.values.begin(), part.values.end(), [&](const value_source& v) { return v.name == name; });
        source = found->column.get();
        positions.emplace_back(cursor++, where.second);
    }
    if (source == nullptr) return zdr_e_ok;
    // Rows of several tables come from several columns: spread per table.
    if (parts.size() == 1) {
        column = spread_column(*source, positions, axis_times, axis.size());
        return zdr_e_ok;
    }
    column = spread_column(*models.at(name), {}, axis_times, axis.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const table_part& part = parts[placed[i].second.first];
        const auto found =
            std::find_if(part.values.begin(), part.values.end(), [&](const value_source& v) { return v.name == name; });
        std::visit(
            [&](auto& target) {
                using values_type = std::decay_t<decltype(target)>;
                target.values[positions[i].first] =
                    std::get<values_type>(found->column->values).values[positions[i].second];
            },
            column->values);
    }
    return zdr_e_ok;
}

// The rest of spread, over its time axis.
template <typename Values>
zdr_error_t spread_on_axis(select_run& run, const std::vector<table_part>& parts, const std::vector<std::string>& texts,
                           const std::vector<std::size_t>& order, const std::vector<std::string>& names,
                           const std::map<std::string, const timestamped_column*>& models,
                           const std::vector<std::vector<placed_rows>>& rows, const std::vector<zdr::timespec>& axis)
{
    const pivot_request& request = *run.plan.pivot;
    // Every column made has a row per axis time: bounded before they are.
    std::size_t made = 0;
    for (std::size_t g : order)
        for (const placed_rows& placed : rows[g]) made += placed.empty() ? 0 : 1;
    if (made != 0 && axis.size() > max_pivot_cells / made)
        return refuse_too_many_cells(run, request.name, made, axis.size());
    const row_times axis_times(column_vector<zdr::timespec>(axis.begin(), axis.end()));

    aggregated_column_map columns;
    add_axis_column(axis_times, axis, columns);
    network::deadline_check deadline;
    for (std::size_t g : order) {
        for (std::size_t n = 0; n < names.size(); ++n) {
            const placed_rows& placed = rows[g][n];
            deadline.step(placed.size() + 1);
            std::shared_ptr<timestamped_column> column;
            if (const zdr_error_t code = spread_value_column(parts, names[n], models, placed, axis, axis_times, column);
                is_failure(code))
                return code;
            if (!column) continue;
            // Texts that print alike keep the first value's columns.
            columns.try_emplace(bare_column_key(pivot_table, fmt::format("{}.{}", texts[g], names[n])),
                                std::move(column));
        }
    }

    std::vector<std::vector<std::string>> names_of(rows.size());
    for (std::size_t g : order)
        for (std::size_t n = 0; n < names.size(); ++n)
            if (!rows[g][n].empty()) names_of[g].push_back(names[n]);
    reshape_outputs(run, texts, order, names_of);

    // The tables' columns are consumed: what is left reads the pivoted ones.
    consume_table_columns(run, std::move(columns));
    run.tables = {pivot_table};
    return zdr_e_ok;
}

} // namespace pivot_stage_detail

zdr_error_t spread_pivot(select_run& run)
{
    namespace detail = pivot_stage_detail;
    if (run.plan.pivot == nullptr) return zdr_e_internal_local;
    const pivot_request& request = *run.plan.pivot;
    const auto* pivot = std::get_if<identifier>(&request.column.storage());
    // A column of a table is looked up; anything else (an expression, a
    // special column, a JSON path) is evaluated over each table's rows.
    const bool by_column =
        pivot != nullptr && pivot->path.empty() && !pivot->column_name.empty() && pivot->column_name[0] != '$';

    std::vector<detail::table_part> parts;
    if (!by_column) {
        if (const zdr_error_t code = detail::evaluated_parts(run, parts); is_failure(code)) return code;
    } else if (run.plan.clauses.join != join_type::inner) {
        if (const zdr_error_t code = detail::joined_parts(run, *pivot, parts); is_failure(code)) return code;
    } else {
        for (const std::string& table : run.tables) {
            if (!pivot->table_name.empty() && pivot->table_name != table) continue;
            const std::shared_ptr<timestamped_column> column = detail::find_pivot(run, table, pivot->column_name);
            if (!column) continue;
            if (const zdr_error_t code = detail::add_part(run, table, column, parts); is_failure(code)) return code;
        }
    }
    if (!parts.empty()) {
        const std::size_t kind = parts.front().pivot->values.index();
        for (const detail::table_part& part : parts)
            if (part.pivot->values.index() != kind)
                return detail::refuse(
                    run, zdr_e_incompatible_type,
                    fmt::format("PIVOT ON {}: the column's type differs between tables.", request.name));
    }
    const std::size_t kind = parts.empty() ? int64_storage : parts.front().pivot->values.index();
    zdr_error_t code = zdr_e_ok;
    switch (kind) {
    case int64_storage: code = detail::spread<int64_values>(run, parts); break;
    case double_storage: code = detail::spread<double_values>(run, parts); break;
    case timestamp_storage: code = detail::spread<timestamp_values>(run, parts); break;
    case handle_storage: code = detail::spread<buffer_values>(run, parts); break;
    default:
        return detail::refuse(run, zdr_e_incompatible_type,
                              fmt::format("PIVOT ON {}: an array column cannot be pivoted.", request.name));
    }
    // The parts hold the tables' columns too: given back with them.
    std::size_t rows = 0;
    for (const detail::table_part& part : parts) rows += part.pivot->size() * (part.values.size() + 1);
    release_in_background(std::move(parts), rows);
    return code;
}

} // namespace zdr::query
