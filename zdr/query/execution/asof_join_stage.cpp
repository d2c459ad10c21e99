#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zdr/network/call_deadline.hpp"
#include "zdr/query/execution/client_condition.hpp"
#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query/expression/clone.hpp"
#include "zdr/query/expression/column_walkers.hpp"
#include "zdr/query/lookback_reads.hpp"
#include "zdr/query/result_utilities.hpp"
#include "zdr/query_results/operations/asof_fill.hpp"
#include "zdr/serialization/buffer_copy.hpp"
#include "zdr/time/arithmetic.hpp"

namespace zdr::query {

namespace asof_join_stage_detail {

const std::string& merged_table()
{
    static const std::string name{multitables_name};
    return name;
}

constexpr const char* timestamp_name = "$timestamp";
constexpr const char* table_column_name = "$table";

const std::string& empty_name()
{
    static const std::string none;
    return none;
}

// The row times of `table`: those of its "$timestamp" column, which every
// read returns (all its columns share them).
row_times table_times(const select_run& run, const std::string& table)
{
    const auto found = run.columns.find(bare_column_key(table, timestamp_name));
    if (found == run.columns.end() || !found->second) return {};
    return std::visit([](const auto& store) { return store.timestamps; }, found->second->values);
}

// One fetched row (a node's last value before a range) into `column`;
// false for a row of a kind no bare column holds.
bool insert_lookback_row(timestamped_column& column, const aggregation::partial_result& row)
{
    return std::visit(
        [&](const auto& v) -> bool {
            using T = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_same_v<T, aggregation::empty_state>) {
                return true;
            } else if constexpr (std::is_same_v<T, aggregation::data_point<double>>) {
                if (v.count != 0) column.insert_value_ordered(v.timestamp, value_cell::of_double(v.value));
                return true;
            } else if constexpr (std::is_same_v<T, aggregation::data_point<std::int64_t>>) {
                if (v.count != 0) column.insert_value_ordered(v.timestamp, value_cell::of_int64(v.value, column.type));
                return true;
            } else if constexpr (std::is_same_v<T, aggregation::data_point<zdr::timespec>>) {
                if (v.count != 0) column.insert_value_ordered(v.timestamp, value_cell::of_timestamp(v.value));
                return true;
            } else if constexpr (std::is_same_v<T, aggregation::data_point<aggregation::shared_bytes>>) {
                if (v.count == 0) return true;
                const std::size_t n = v.value ? v.value->size() : 0;
                column.insert_value_ordered(v.timestamp,
                                            value_cell::of_bytes(n != 0 ? v.value->data() : nullptr, n, column.type));
                return true;
            } else {
                return false;
            }
        },
        row.as_variant());
}

// The rows a LOOKBACK fetched, each inserted into the bare column of its
// table after the rows of equal time, so the column stays in time order.
// The side whose rows the join keeps gets none: its own rows keep their
// values, nulls included, and the rows before a range would only leave.
zdr_error_t merge_lookback_rows(select_run& run, const std::string& kept)
{
    if (!run.lookback_rows) return zdr_e_ok;
    for (const auto& [table, columns] : run.lookback_rows->tables) {
        if (table == kept) continue;
        for (const auto& [key, rows] : columns) {
            const auto found = run.columns.find(bare_column_key(table, key.column.column_name));
            if (found == run.columns.end() || !found->second) continue;
            timestamped_column& column = *found->second;
            if (column.values.index() > timestamp_storage) return zdr_e_internal_local;
            for (const aggregation::partial_result& row : rows)
                if (!insert_lookback_row(column, row)) return zdr_e_internal_local;
        }
    }
    return zdr_e_ok;
}

// With a condition on the rows, a side's timeline is the rows of its table
// that hold a value in some column (analysis has every declared column of
// the side read then): a row whose every column is null leaves, from every
// column of the table. Runs before the LOOKBACK's rows come in, while the
// table's columns still share their rows.
zdr_error_t keep_rows_with_values(select_run& run, const std::string& table)
{
    const auto times = run.columns.find(bare_column_key(table, timestamp_name));
    if (times == run.columns.end() || !times->second) return zdr_e_ok;
    const std::size_t rows = times->second->size();
    std::vector<char> held(rows, 0);
    for (const auto& [key, column] : run.columns) {
        if (!column || key.column.table_name != table || key.aggregation != aggregation_none) continue;
        const std::string& name = key.column.column_name;
        if (name.empty() || name.front() == '$') continue;
        if (column->size() != rows) return zdr_e_internal_local;
        std::visit(
            [&](const auto& store) {
                for (std::size_t i = 0; i < rows; ++i)
                    if (!is_null_value(store.values[i])) held[i] = 1;
            },
            column->values);
    }
    if (std::all_of(held.begin(), held.end(), [](char h) { return h != 0; })) return zdr_e_ok;
    row_bitmap keep(rows);
    for (std::size_t i = 0; i < rows; ++i)
        if (held[i]) keep.set(i);
    for (auto& [key, column] : run.columns) {
        if (!column || key.column.table_name != table) continue;
        if (column->size() != rows) return zdr_e_internal_local;
        column->filter_rows(keep);
    }
    return zdr_e_ok;
}

// The sides whose timelines are their rows with values: those the join
// keeps, when a condition on the rows is tested before the join.
zdr_error_t keep_side_rows_with_values(select_run& run)
{
    const asof_join_plan& plan = run.plan.asof;
    if (run.plan.where_truth != condition_truth::evaluate) return zdr_e_ok;
    if (plan.kind == join_type::asof_left || plan.kind == join_type::asof_full)
        if (const zdr_error_t e = keep_rows_with_values(run, plan.left); is_failure(e)) return e;
    if (plan.kind == join_type::asof_right || plan.kind == join_type::asof_full)
        if (const zdr_error_t e = keep_rows_with_values(run, plan.right); is_failure(e)) return e;
    return zdr_e_ok;
}

// The PREWHERE before the join: each table keeps the rows its own part of
// the condition (the columns it has) selects; a column only the other table
// has does not remove its rows.
zdr_error_t filter_each_table(select_run& run)
{
    if (run.plan.where_truth != condition_truth::evaluate) return zdr_e_ok;
    for (const select_table_read& read : run.plan.tables) {
        if (read.node_where == conditional_expression{true}) continue;
        const zdr_error_t code = filter_by_client_condition(
            read.node_where, run.columns, std::span<const std::string>(&read.table, 1), &run.message_sink());
        if (is_failure(code)) return code;
    }
    return zdr_e_ok;
}

// One column of several tables' rows, in time order; rows of equal time
// keep the tables' order.
std::shared_ptr<timestamped_column> concatenate(const std::vector<std::shared_ptr<timestamped_column>>& parts)
{
    auto out = std::make_shared<timestamped_column>(parts.front()->type);
    std::visit(
        [&](auto& store) {
            using S = std::remove_cvref_t<decltype(store)>;
            std::size_t total = 0;
            for (const auto& part : parts) total += part->size();
            row_times::vector_type times;
            times.reserve(total);
            store.values.reserve(total);
            for (const auto& part : parts) {
                const S& from = std::get<S>(part->values);
                const row_times& t = from.timestamps;
                times.insert(times.end(), t.begin(), t.end());
                store.values.insert(store.values.end(), from.values.begin(), from.values.end());
            }
            store.timestamps = row_times(std::move(times));
        },
        out->values);
    out->sort_by_timestamp();
    return out;
}

// A name several tables have that the statement writes without a table is
// one column of them all ("$multitables"), which every clause reads; their
// types must agree. A table's own column of it stays beside it only where
// the statement names it with the table.
zdr_error_t merge_unqualified_columns(select_run& run)
{
    const asof_join_plan& plan = run.plan.asof;
    for (const std::string& name : plan.merged_names) {
        std::vector<aggregated_column_key> keys;
        std::vector<std::shared_ptr<timestamped_column>> parts;
        for (const std::string& table : run.tables) {
            aggregated_column_key key = bare_column_key(table, name);
            const auto found = run.columns.find(key);
            if (found == run.columns.end() || !found->second) continue;
            if (!parts.empty() && (parts.front()->type != found->second->type ||
                                   parts.front()->values.index() != found->second->values.index())) {
                run.message_sink().push_back(
                    fmt::format("ASOF JOIN with unqualified columns does not work with columns of different types "
                                "(see '{}').",
                                name));
                return zdr_e_invalid_query;
            }
            parts.push_back(found->second);
            keys.push_back(std::move(key));
        }
        if (parts.size() < 2) continue;
        auto merged = concatenate(parts);
        for (const aggregated_column_key& key : keys)
            if (!plan.keeps_own(key.column.table_name, name)) run.columns.erase(key);
        run.columns.insert_or_assign(bare_column_key(merged_table(), name), std::move(merged));
    }
    return zdr_e_ok;
}

// Every column laid on `timeline`, except those of `kept` (the side whose
// times the timeline is). A FULL join's timeline holds both sides' rows:
// every column, of either side, takes on each of them the value as of its
// time from the column's non-null rows, so a side's own row whose value is
// null reads the last value before it, as any other joined row does.
void align_columns(select_run& run, const row_times& timeline, const std::string& kept, asof_fill_rule rule)
{
    // A column laid on the timeline is a block of the call's work.
    network::deadline_check deadline;
    for (auto& [key, column] : run.columns) {
        if (!column) continue;
        if (!kept.empty() && key.column.table_name == kept && column->size() == timeline.size()) continue;
        deadline.step(timeline.size() + column->size());
        resample_column(*column, timeline, rule);
    }
}

// Drops, from every column, the rows before each range that a LOOKBACK
// brought in; a row at a range's end is kept, rows after the last stay.
void keep_rows_in_ranges(timestamped_column& column, const std::vector<time::time_range>& ranges)
{
    std::visit(
        [&](auto& store) {
            const row_times& times = std::as_const(store.timestamps);
            const std::size_t n = times.size();
            std::vector<char> keep(n, 1);
            std::size_t from = 0;
            bool dropped = false;
            for (const auto& [begin, end] : ranges) {
                const auto first = std::lower_bound(times.begin() + from, times.end(), begin);
                const std::size_t upto = static_cast<std::size_t>(first - times.begin());
                for (std::size_t i = from; i < upto; ++i) keep[i] = 0, dropped = true;
                zdr::timespec after = end;
                zdr::time::add_nanoseconds(after, 1);
                const auto past = std::lower_bound(times.begin() + upto, times.end(), after);
                from = static_cast<std::size_t>(past - times.begin());
            }
            if (!dropped) return;
            std::remove_cvref_t<decltype(store)> kept;
            kept.reserve(n);
            for (std::size_t i = 0; i < n; ++i)
                if (keep[i]) kept.push_back(times[i], std::move(store.values[i]));
            store = std::move(kept);
        },
        column.values);
}

// The WHERE of a joined statement, over the joined columns: an unqualified
// column reads the merged column, else the first table that has it;
// "$timestamp" reads the timeline and "$table" the joined rows' table name,
// the one the select list shows for them.
zdr_error_t filter_joined_rows(select_run& run, const row_times& timeline)
{
    conditional_expression condition = clone_conditional_expression(run.plan.asof.where);
    auto qualify = [&](identifier& reference) {
        if (!reference.table_name.empty()) return;
        if (reference.column_name == timestamp_name || reference.column_name == table_column_name) {
            reference.table_name = merged_table();
            return;
        }
        if (run.columns.contains(bare_column_key(merged_table(), reference.column_name))) {
            reference.table_name = merged_table();
            return;
        }
        for (const std::string& table : run.tables) {
            if (run.columns.contains(bare_column_key(table, reference.column_name))) {
                reference.table_name = table;
                return;
            }
        }
    };
    detail::walk_references(condition, qualify);
    const aggregated_column_key times_key = bare_column_key(merged_table(), timestamp_name);
    auto times = make_timestamped_column(result_type::timestamp);
    auto& store = std::get<timestamp_values>(times->values);
    store.timestamps = timeline;
    store.values.assign(timeline.begin(), timeline.end());
    run.columns.insert_or_assign(times_key, times);
    const aggregated_column_key table_key = bare_column_key(merged_table(), table_column_name);
    auto names = make_timestamped_column(result_type::string);
    auto& name_store = std::get<buffer_values>(names->values);
    name_store.timestamps = timeline;
    name_store.values.assign(timeline.size(),
                             zdr::make_shared_buffer_copy(merged_table().data(), merged_table().size()));
    run.columns.insert_or_assign(table_key, names);
    auto bitmap = evaluate_condition_on_table(condition, run.columns, std::string{}, &run.message_sink());
    run.columns.erase(times_key);
    run.columns.erase(table_key);
    if (!bitmap) return bitmap.error();
    row_times::vector_type kept;
    for (auto& [key, column] : run.columns) {
        if (!column) continue;
        if (column->size() != bitmap->row_count) {
            if (bitmap->row_count != 0) return zdr_e_internal_local;
            column->clear();
            continue;
        }
        column->filter_rows(*bitmap);
    }
    for (std::size_t i = 0; i < timeline.size() && i < bitmap->row_count; ++i)
        if (bitmap->test(i)) kept.push_back(timeline[i]);
    run.joined_times = row_times(std::move(kept));
    return zdr_e_ok;
}

zdr_error_t join(select_run& run)
{
    const asof_join_plan& plan = run.plan.asof;
    const asof_fill_rule rule{static_cast<std::int32_t>(plan.interpolation.method),
                              static_cast<std::int32_t>(plan.interpolation.limit_direction)};
    const std::string& kept_side = plan.kind == join_type::asof_left    ? plan.left
                                   : plan.kind == join_type::asof_right ? plan.right
                                                                        : empty_name();
    // The read's rows first, while each table's columns share them; the
    // rows a LOOKBACK fetched were tested by the nodes already.
    if (const zdr_error_t e = keep_side_rows_with_values(run); is_failure(e)) return e;
    if (const zdr_error_t e = filter_each_table(run); is_failure(e)) return e;
    if (const zdr_error_t e = merge_lookback_rows(run, kept_side); is_failure(e)) return e;
    // The sides' times as read (a LOOKBACK's rows included).
    const row_times left = table_times(run, plan.left);
    const row_times right = plan.kind == join_type::asof_time_ranges
                                ? row_times(row_times::vector_type(plan.grid.begin(), plan.grid.end()))
                                : table_times(run, plan.right);
    if (const zdr_error_t e = merge_unqualified_columns(run); is_failure(e)) return e;

    row_times timeline;
    std::string kept;
    switch (plan.kind) {
    case join_type::asof_left:
        timeline = left;
        kept = plan.left;
        break;
    case join_type::asof_right:
        timeline = right;
        kept = plan.right;
        break;
    case join_type::asof_full: {
        std::vector<zdr::timespec> both(left.begin(), left.end());
        timeline_union(both, std::span<const zdr::timespec>(right.begin(), right.size()));
        timeline = row_times(row_times::vector_type(both.begin(), both.end()));
        break;
    }
    default: timeline = right; break;
    }
    align_columns(run, timeline, kept, rule);

    // Shared with the timeline's columns, not copied (row_times).
    row_times times = timeline;
    if (!zdr::time::is_zero(plan.lookback)) {
        for (auto& [key, column] : run.columns) {
            network::check_call_deadline();
            if (column) keep_rows_in_ranges(*column, plan.ranges);
        }
        timestamped_column only(result_type::timestamp);
        auto& store = std::get<timestamp_values>(only.values);
        store.timestamps = times;
        store.values.assign(times.size(), zdr::timespec{});
        keep_rows_in_ranges(only, plan.ranges);
        times = std::as_const(std::get<timestamp_values>(only.values).timestamps);
    }
    if (plan.where_truth == condition_truth::evaluate) return filter_joined_rows(run, times);
    run.joined_times = std::move(times);
    return zdr_e_ok;
}

} // namespace asof_join_stage_detail

zdr_error_t join_asof(select_run& run)
{
    try {
        return asof_join_stage_detail::join(run);
    } catch (const api_exception& e) {
        // The call's deadline and a failed internal check are no fault of
        // the interpolation: they go on as they are.
        if (e.code() == zdr_e_timeout || e.code() == zdr_e_internal_local) throw;
        // The fill's own refusal says why in its words.
        if (e.code() == zdr_e_invalid_argument && !e.message().empty()) {
            run.message_sink().push_back(e.message());
            return e.code();
        }
        run.message_sink().push_back(fmt::format("ASOF JOIN interpolation failed: {}", e.what()));
        return zdr_e_invalid_argument;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        run.message_sink().push_back(fmt::format("ASOF JOIN interpolation failed: {}", e.what()));
        return zdr_e_invalid_argument;
    }
}

} // namespace zdr::query
