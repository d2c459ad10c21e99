#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zdr/network/call_deadline.hpp"
#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/evaluation/expression/execute_expression.hpp"
#include "zdr/query/execution/column_walkers.hpp"
#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query/expression/clone.hpp"
#include "zdr/query/expression/makers.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/query/result_utilities.hpp"
#include "zdr/query_results/grouping/group_by.hpp"
#include "zdr/time/ranges.hpp"

namespace zdr::query {

namespace pivot_stage_detail {

constexpr const char* pivot_table = "$multitables";

// The value of a pivot row as a grouping key: its bytes for a text or blob,
// its 8 or 16 bytes otherwise (-0.0 as 0.0, one group by ==).
std::string key_of(std::int64_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }
std::string key_of(double v)
{
    if (v == 0) v = 0;
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
std::string key_of(const zdr::timespec& t) { return std::string(reinterpret_cast<const char*>(&t), sizeof t); }
std::string key_of(const buffer_handle& b)
{
    return std::string(reinterpret_cast<const char*>(b->data()), b->size());
}

// The text naming a value's columns: "{value}.{column}". A zero byte or a
// backslash of a text is written as \x00 or \\, so that two texts that
// differ only there keep their own columns.
std::string text_of(std::int64_t v) { return fmt::format("{}", v); }
std::string text_of(double v) { return fmt::format("{}", v == 0 ? 0.0 : v); }
std::string text_of(const zdr::timespec& t) { return fmt::format("{}.{}", t.tv_sec, t.tv_nsec); }
std::string text_of(const buffer_handle& b)
{
    std::string out;
    out.reserve(b->size());
    for (std::size_t i = 0; i < b->size(); ++i) {
        const char c = static_cast<char>(b->data()[i]);
        if (c == '\0')
            out += "\\x00";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// Ascending pivot order of two values of one storage.
bool value_less(std::int64_t a, std::int64_t b) { return a < b; }
bool value_less(double a, double b) { return a < b; }
bool value_less(const zdr::timespec& a, const zdr::timespec& b) { return a < b; }
bool value_less(const buffer_handle& a, const buffer_handle& b)
{
    const std::size_t n = std::min(a->size(), b->size());
    const int c = n == 0 ? 0 : std::memcmp(a->data(), b->data(), n);
    return c != 0 ? c < 0 : a->size() < b->size();
}

// One column of a table that PIVOT spreads.
struct value_source {
    std::string name;
    std::shared_ptr<timestamped_column> column;
};

struct table_part {
    std::string table;
    std::shared_ptr<timestamped_column> pivot;
    std::vector<value_source> values; // by name, each name once
};

// One pivot value: its rows in each table (row indexes of the table's
// pivot column, ascending).
struct pivot_group {
    std::size_t first_table = 0; // where its first row is, for ordering
    std::size_t first_row = 0;
    std::vector<std::vector<std::uint32_t>> rows; // per table part
};

// The names of the table columns an expression reads, for `table`:
// unqualified ones and those qualified with it; no "$" column.
void collect_value_names(const expression& value, const std::string& table, std::vector<std::string>& out)
{
    for_each_column_reference(value, [&](const identifier& column) {
        if (column.column_name.empty() || column.column_name.front() == '$' || !column.path.empty()) return;
        if (!column.table_name.empty() && column.table_name != table) return;
        if (std::find(out.begin(), out.end(), column.column_name) == out.end()) out.push_back(column.column_name);
    });
}

zdr_error_t refuse(select_run& run, zdr_error_t code, std::string text)
{
    run.message_sink().push_back(std::move(text));
    return code;
}

// Every row of `rows` of `source` into a new column on `positions` of an
// axis of `axis_rows` rows (null elsewhere), sharing the axis' row times.
std::shared_ptr<timestamped_column> spread_column(const timestamped_column& source,
                                                  const std::vector<std::pair<std::size_t, std::uint32_t>>& placed,
                                                  const row_times& axis, std::size_t axis_rows)
{
    auto out = std::make_shared<timestamped_column>(source.type);
    std::visit(
        [&](auto& target) {
            using values_type = std::decay_t<decltype(target)>;
            using value_type = typename values_type::value_type;
            const auto& from = std::get<values_type>(source.values);
            target.timestamps = axis;
            target.values.assign(axis_rows, null_storage_value<value_type>());
            for (const auto& [position, row] : placed) target.values[position] = from.values[row];
        },
        out->values);
    return out;
}

// The rows of each pivot value, grouped over every table part by the
// grouping step of GROUP BY (one key column, no time bucket), bounded.
template <typename Values>
zdr_error_t group_rows(select_run& run, const std::vector<table_part>& parts, std::size_t value_columns,
                       std::vector<pivot_group>& groups, std::vector<std::string>& texts,
                       std::vector<std::size_t>& order)
{
    // A value's group across tables, by its key bytes.
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const timestamped_column& column = *parts[p].pivot;
        const auto& pivot = std::get<Values>(column.values);
        const timestamped_column* const keys[] = {&column};
        const grouping::row_groups local = grouping::group_rows({}, std::span<const zdr::timespec>(
                                                                        pivot.timestamps.begin(), pivot.size()),
                                                                keys);
        // Local group -> value group; null values (one local group) none.
        std::vector<std::size_t> global(local.size(), groups.size());
        constexpr std::size_t none = ~std::size_t{0};
        for (std::size_t g = 0; g < local.size(); ++g) {
            const std::size_t row = local.first_rows()[g];
            const auto& v = pivot.values[row];
            if (is_null_value(v)) {
                global[g] = none;
                continue;
            }
            auto [at, fresh] = index.try_emplace(key_of(v), groups.size());
            if (fresh) {
                // Bounded before the columns of one more value are made.
                if ((groups.size() + 1) * std::max<std::size_t>(value_columns, 1) > max_pivot_columns)
                    return refuse(run, zdr_e_invalid_argument,
                                  fmt::format("PIVOT ON {} makes more than {} columns: its column has too many "
                                              "distinct values.",
                                              run.plan.pivot->name, max_pivot_columns));
                pivot_group made;
                made.first_table = p;
                made.first_row = row;
                made.rows.resize(parts.size());
                groups.push_back(std::move(made));
                texts.push_back(text_of(v));
            }
            global[g] = at->second;
        }
        const std::span<const grouping::group_index> of_row = local.rows();
        network::in_checked_blocks(of_row.size(), network::deadline_check::default_stride,
                                   [&](std::size_t first, std::size_t last) {
                                       for (std::size_t i = first; i < last; ++i) {
                                           const std::size_t g = global[of_row[i]];
                                           if (g != none) groups[g].rows[p].push_back(static_cast<std::uint32_t>(i));
                                       }
                                   });
    }
    order.resize(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) order[g] = g;
    const auto value_at = [&](std::size_t g) -> const auto& {
        return std::get<Values>(parts[groups[g].first_table].pivot->values).values[groups[g].first_row];
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return value_less(value_at(a), value_at(b)); });
    return zdr_e_ok;
}

// The rows of one column of a pivot value: (timestamp, table part, row),
// sorted by time, stable.
using placed_rows = std::vector<std::pair<zdr::timespec, std::pair<std::size_t, std::uint32_t>>>;

placed_rows rows_of(const std::vector<table_part>& parts, const pivot_group& group, const std::string& name)
{
    placed_rows out;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const bool has = std::any_of(parts[p].values.begin(), parts[p].values.end(),
                                     [&](const value_source& v) { return v.name == name; });
        if (!has) continue;
        const row_times& times =
            std::visit([](const auto& s) -> const row_times& { return s.timestamps; }, parts[p].pivot->values);
        const std::vector<std::uint32_t>& of = group.rows[p];
        network::in_checked_blocks(of.size(), network::deadline_check::default_stride,
                                   [&](std::size_t first, std::size_t last) {
                                       for (std::size_t i = first; i < last; ++i)
                                           out.push_back({times[of[i]], {p, of[i]}});
                                   });
    }
    network::deadline_check deadline;
    std::stable_sort(out.begin(), out.end(), [&deadline](const auto& a, const auto& b) {
        deadline.step();
        return a.first < b.first;
    });
    return out;
}

// The sorted multiset union of the columns' times: each time as often as
// the column that holds it most often. One sort of every (time, column)
// pair, then a count per column over each run of one time.
std::vector<zdr::timespec> time_axis(const std::vector<const placed_rows*>& columns)
{
    std::vector<std::pair<zdr::timespec, std::uint32_t>> all;
    std::size_t total = 0;
    for (const placed_rows* c : columns) total += c->size();
    all.reserve(total);
    network::deadline_check deadline;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        deadline.step(columns[c]->size() + 1);
        for (const auto& row : *columns[c]) all.emplace_back(row.first, static_cast<std::uint32_t>(c));
    }
    std::sort(all.begin(), all.end(), [&deadline](const auto& a, const auto& b) {
        deadline.step();
        return a.first < b.first || (a.first == b.first && a.second < b.second);
    });
    std::vector<zdr::timespec> axis;
    axis.reserve(all.size());
    for (std::size_t i = 0; i < all.size();) {
        deadline.step();
        // Pairs of one time are sorted by column: the longest run of one
        // column is how often the time is on the axis.
        std::size_t most = 0;
        std::size_t j = i;
        while (j < all.size() && all[j].first == all[i].first) {
            std::size_t k = j;
            while (k < all.size() && all[k].first == all[i].first && all[k].second == all[j].second) ++k;
            most = std::max(most, k - j);
            j = k;
        }
        axis.insert(axis.end(), most, all[i].first);
        i = j;
    }
    return axis;
}

// The output record of one pivot value for one spread entry; none when the
// entry reads no column of that value.
std::optional<client_function> pivoted_output(const std::pair<std::string, expression>& value,
                                              const std::string& text, const std::vector<std::string>& names)
{
    client_function out;
    out.expression = clone_expression(value.second);
    bool reads = false;
    auto rewrite = [&](identifier& column) {
        if (!column.column_name.empty() && column.column_name.front() == '$') {
            reads = true;
            return;
        }
        if (std::find(names.begin(), names.end(), column.column_name) == names.end()) return;
        column.table_id = {};
        column.table_name.clear();
        column.column_name = fmt::format("{}.{}", text, column.column_name);
        reads = true;
    };
    detail::walk_references(out.expression, rewrite);
    if (!reads) return std::nullopt;
    out.text = value.first.empty() ? expression_to_string(out.expression) : fmt::format("{}.{}", text, value.first);
    return out;
}

// One table whose rows are in time order: the axis in one pass over them,
// each time as often as the value with most rows there. None when the rows
// are out of order (the caller sorts instead).
std::optional<std::vector<zdr::timespec>> one_table_axis(const table_part& part, const std::vector<pivot_group>& groups,
                                          const std::vector<std::size_t>& order)
{
    const row_times& times =
        std::visit([](const auto& s) -> const row_times& { return s.timestamps; }, part.pivot->values);
    const std::size_t n = times.size();
    bool sorted = true;
    network::in_checked_blocks(n, network::deadline_check::default_stride, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = std::max<std::size_t>(first, 1); sorted && i < last; ++i)
            sorted = !(times[i] < times[i - 1]);
    });
    if (!sorted) return std::nullopt;
    constexpr std::uint32_t none = ~std::uint32_t{0};
    std::vector<std::uint32_t> group_of(n, none);
    for (std::size_t g : order) {
        const std::vector<std::uint32_t>& of = groups[g].rows.front();
        network::in_checked_blocks(of.size(), network::deadline_check::default_stride,
                                   [&](std::size_t first, std::size_t last) {
                                       for (std::size_t r = first; r < last; ++r)
                                           group_of[of[r]] = static_cast<std::uint32_t>(g);
                                   });
    }
    std::vector<std::uint32_t> count(groups.size(), 0);
    std::vector<std::uint32_t> touched;
    std::vector<zdr::timespec> axis;
    network::deadline_check deadline;
    for (std::size_t i = 0; i < n;) {
        deadline.step();
        std::size_t j = i;
        std::uint32_t most = 0;
        for (; j < n && times[j] == times[i]; ++j) {
            const std::uint32_t g = group_of[j];
            if (g == none) continue;
            if (count[g]++ == 0) touched.push_back(g);
            most = std::max(most, count[g]);
        }
        for (std::uint32_t g : touched) count[g] = 0;
        touched.clear();
        axis.insert(axis.end(), most, times[i]);
        i = j;
    }
    return axis;
}

// The output: what PIVOT did not consume, renumbered, then per pivot value
// (in `order`) one output per spread entry that reads a column of that
// value (`names_of`, by value); ORDER BY of a spread entry orders by each of
// its pivoted outputs.
void reshape_outputs(select_run& run, const std::vector<std::string>& texts, const std::vector<std::size_t>& order,
                     const std::vector<std::vector<std::string>>& names_of)
{
    const pivot_request& request = *run.plan.pivot;
    select_reshape& reshape = run.reshape;
    reshape = select_reshape{};
    reshape.pivoted = true;
    std::vector<bool> consumed(request.output_names.size(), false);
    for (std::uint64_t p : request.consumed)
        if (p < consumed.size()) consumed[p] = true;
    std::vector<std::optional<std::uint64_t>> moved(request.output_names.size());
    for (const client_function& entry : *run.plan.outputs) {
        if (!entry.output_position) {
            reshape.outputs.push_back(entry);
            continue;
        }
        const std::uint64_t p = *entry.output_position;
        if (p < consumed.size() && consumed[p]) continue;
        client_function kept = entry;
        kept.output_position = reshape.names.size();
        if (p < moved.size()) moved[p] = reshape.names.size();
        reshape.names.push_back(p < request.output_names.size() ? request.output_names[p] : entry.text);
        reshape.outputs.push_back(std::move(kept));
    }
    // ORDER BY place -> the pivoted outputs that take it.
    std::map<std::uint64_t, std::vector<order_key>> inserts;
    for (std::size_t g : order) {
        const std::vector<std::string>& value_names = names_of[g];
        for (std::size_t v = 0; v < request.values.size(); ++v) {
            const auto& value = request.values[v];
            std::optional<client_function> made = pivoted_output(value, texts[g], value_names);
            if (!made) continue;
            const std::uint64_t position = reshape.names.size();
            // ORDER BY a spread entry, by its output name, orders by each of
            // its pivoted outputs.
            if (v < request.value_names.size()) {
                if (const auto found = request.order_by.find(request.value_names[v]); found != request.order_by.end())
                    inserts[found->second.first].push_back(
                        {position, found->second.second == ast::sort_order::desc});
            }
            made->output_position = position;
            reshape.names.push_back(made->text);
            reshape.outputs.push_back(std::move(*made));
        }
    }
    // Each ORDER BY entry in its place: on a kept output as it was, on a
    // pivoted column as one key per pivoted output, with its direction, in
    // pivot value order (the first value's column decides first, the next
    // one's breaks its ties), else gone.
    for (std::size_t i = 0; i < request.order_keys.size(); ++i) {
        const auto [position, direction] = request.order_keys[i];
        if (position < 0) continue;
        const auto p = static_cast<std::uint64_t>(position);
        if (p < moved.size() && moved[p]) {
            reshape.order_keys.push_back({*moved[p], direction == ast::sort_order::desc});
        } else if (const auto found = inserts.find(i); found != inserts.end()) {
            reshape.order_keys.insert(reshape.order_keys.end(), found->second.begin(), found->second.end());
        }
    }

}

template <typename Values>
zdr_error_t spread_on_axis(select_run& run, const std::vector<table_part>& parts,
                           const std::vector<std::string>& texts,
                           const std::vector<std::size_t>& order, const std::vector<std::string>& names,
                           const std::map<std::string, const timestamped_column*>& models,
                           const std::vector<std::vector<placed_rows>>& rows, const std::vector<zdr::timespec>& axis);

// A spread entry whose columns are all read under an aggregation of a
// bare column (sum(price), last(price) * 2, ...): grouped by time bucket
// after the spread, each value's aggregate in a bucket is the aggregate of
// that value's own rows there (the aggregations skip the nulls the spread
// puts at the other values' rows). Collects those (kind, column) pairs.
bool only_aggregated_columns(const expression& e, std::vector<std::pair<aggregation_code, std::string>>& out)
{
    if (const std::optional<aggregated_column_key> key = as_aggregated_column(e)) {
        const identifier& column = key->column;
        if (key->aggregation == aggregation_none || column.column_name.empty() || column.column_name.front() == '$' ||
            !column.path.empty())
            return false;
        const std::pair<aggregation_code, std::string> entry{key->aggregation, column.column_name};
        if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(entry);
        return true;
    }
    switch (e.tag()) {
    case value_tag::column:
    case value_tag::aggregation:
    case value_tag::agg_timestamp:
    case value_tag::window:
    case value_tag::covariance:
    case value_tag::correlation:
    case value_tag::slope:
    case value_tag::time_weighted_avg: return false;
    case value_tag::sub_select: return true;
    default: break;
    }
    bool ok = true;
    for_each_operand(e, [&](const expression& operand) { ok = ok && only_aggregated_columns(operand, out); });
    return ok;
}

// PIVOT followed by a GROUP BY of time buckets over one table: the rows are
// grouped by (bucket, pivot value) and aggregated first, and only the
// aggregates are spread, one row per bucket, so that the work and the
// memory follow the rows and the groups, not the rows times the values.
// What it leaves is what spreading and then grouping leave: per value V and
// aggregated column x the column {kind, "$multitables"."V.x"} with a row per
// bucket that holds any row of a value (the kind's empty value where V has
// none), and "$timestamp" the bucket starts. Gives false, having done
// nothing, where that shortcut does not apply.
template <typename Values>
std::optional<zdr_error_t> group_then_spread(select_run& run, const table_part& part)
{
    const pivot_request& request = *run.plan.pivot;
    std::vector<std::pair<aggregation_code, std::string>> needed;
    for (const auto& value : request.values)
        if (!only_aggregated_columns(value.second, needed)) return std::nullopt;
    for (const client_function& item : *run.plan.outputs)
        if (item.expression.tag() == value_tag::window) return std::nullopt;
    // The columns of the table the aggregations read.
    std::vector<std::shared_ptr<timestamped_column>> sources;
    std::vector<std::pair<aggregation_code, std::string>> stored;
    for (const auto& [kind, name] : needed) {
        const auto found = std::find_if(part.values.begin(), part.values.end(),
                                        [&](const value_source& v) { return v.name == name; });
        if (found == part.values.end()) continue;
        sources.push_back(found->column);
        stored.emplace_back(kind, name);
    }
    std::vector<std::string> names;
    for (const auto& [kind, name] : stored)
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    std::sort(names.begin(), names.end());

    const select_grouping& g = run.plan.grouping;
    const grouping::time_grouping time{g.duration, g.origin};
    const auto& pivot = std::get<Values>(part.pivot->values);
    const timestamped_column* const keys[] = {part.pivot.get()};
    const grouping::row_groups groups =
        grouping::group_rows(time, std::span<const zdr::timespec>(pivot.timestamps.begin(), pivot.size()), keys);
    const std::size_t count = groups.size();

    // The values, each once, and the bucket axis of the groups of a value.
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::size_t> value_of(count);
    std::vector<std::size_t> first_row;
    std::vector<std::string> texts;
    constexpr std::size_t none = ~std::size_t{0};
    const std::vector<zdr::timespec> starts = grouping::bucket_times(groups, time);
    std::vector<zdr::timespec> axis;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t row = groups.first_rows()[k];
        const auto& v = pivot.values[row];
        if (is_null_value(v)) {
            value_of[k] = none;
            continue;
        }
        auto [at, fresh] = index.try_emplace(key_of(v), texts.size());
        if (fresh) {
            if ((texts.size() + 1) * std::max<std::size_t>(names.size(), 1) > max_pivot_columns)
                return refuse(run, zdr_e_invalid_argument,
                              fmt::format("PIVOT ON {} makes more than {} columns: its column has too many "
                                          "distinct values.",
                                          request.name, max_pivot_columns));
            texts.push_back(text_of(v));
            first_row.push_back(row);
        }
        value_of[k] = at->second;
        axis.push_back(starts[k]);
    }
    std::sort(axis.begin(), axis.end());
    axis.erase(std::unique(axis.begin(), axis.end()), axis.end());
    std::vector<std::size_t> order(texts.size());
    for (std::size_t v = 0; v < order.size(); ++v) order[v] = v;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return value_less(pivot.values[first_row[a]], pivot.values[first_row[b]]);
    });
    if (!names.empty() && axis.size() > max_pivot_cells / (texts.size() * stored.size() + 1))
        return refuse(run, zdr_e_invalid_argument,
                      fmt::format("PIVOT ON {} makes {} columns of {} rows: more than {} values. Narrow the range "
                                  "or the values.",
                                  request.name, texts.size() * stored.size(), axis.size(), max_pivot_cells));

    // Every aggregate over the groups, one more group left empty: its
    // value is what a bucket without rows of a value gets.
    std::vector<grouping::grouped_column> stores;
    stores.reserve(stored.size());
    for (std::size_t a = 0; a < stored.size(); ++a) stores.emplace_back(stored[a].first, sources[a]->type);
    {
        std::vector<grouping::grouped_column*> store_pointers;
        std::vector<const timestamped_column*> value_pointers;
        for (std::size_t a = 0; a < stores.size(); ++a) {
            store_pointers.push_back(&stores[a]);
            value_pointers.push_back(sources[a].get());
        }
        grouping::update_together(store_pointers, value_pointers, groups.rows());
    }
    std::vector<zdr::timespec> result_times(starts);
    result_times.push_back(zdr::null_timespec);
    // Group k's place on the axis.
    std::vector<std::size_t> slot(count, 0);
    for (std::size_t k = 0; k < count; ++k)
        if (value_of[k] != none)
            slot[k] = static_cast<std::size_t>(std::lower_bound(axis.begin(), axis.end(), starts[k]) - axis.begin());
    const row_times axis_times(column_vector<zdr::timespec>(axis.begin(), axis.end()));

    aggregated_column_map columns;
    {
        auto times = std::make_shared<timestamped_column>(result_type::timestamp);
        auto& store = std::get<timestamp_values>(times->values);
        store.timestamps = axis_times;
        store.values.assign(axis.begin(), axis.end());
        columns.insert_or_assign(bare_column_key(pivot_table, "$timestamp"), std::move(times));
    }
    for (std::size_t a = 0; a < stores.size(); ++a) {
        const std::shared_ptr<timestamped_column> finished = grouping::result_column(stores[a], count + 1, result_times);
        // Per value, the row of each axis bucket: its group's, else the empty one.
        std::vector<std::vector<std::size_t>> row_of(texts.size(), std::vector<std::size_t>(axis.size(), count));
        for (std::size_t k = 0; k < count; ++k)
            if (value_of[k] != none) row_of[value_of[k]][slot[k]] = k;
        for (std::size_t v : order) {
            network::check_call_deadline();
            auto column = std::make_shared<timestamped_column>(finished->type, finished->aggregation);
            std::visit(
                [&](auto& target) {
                    using values_type = std::decay_t<decltype(target)>;
                    using value_type = typename values_type::value_type;
                    const auto& from = std::get<values_type>(finished->values);
                    target.timestamps = axis_times;
                    target.values.assign(axis.size(), null_storage_value<value_type>());
                    for (std::size_t i = 0; i < axis.size(); ++i) target.values[i] = from.values[row_of[v][i]];
                },
                column->values);
            // Texts that print alike keep the first value's columns.
            columns.try_emplace(aggregated_column_key{stored[a].first,
                                                      bare_column_key(pivot_table,
                                                                      fmt::format("{}.{}", texts[v], stored[a].second))
                                                          .column},
                                std::move(column));
        }
    }
    std::vector<std::vector<std::string>> names_of(texts.size(), names);
    reshape_outputs(run, texts, order, names_of);
    run.reshape.grouped = true;
    run.columns = std::move(columns);
    run.tables = {pivot_table};
    return zdr_e_ok;
}

template <typename Values>
zdr_error_t spread(select_run& run, std::vector<table_part>& parts)
{
    // Grouped by time buckets alone next: one table's rows are grouped
    // before they are spread.
    const select_grouping& buckets = run.plan.grouping;
    if (parts.size() == 1 && run.plan.clauses.aggregate_on_client && !time::is_zero(buckets.duration) &&
        !buckets.keys && !buckets.by_table && !buckets.by_timestamp && run.plan.clauses.join == join_type::inner)
        if (const std::optional<zdr_error_t> code = group_then_spread<Values>(run, parts.front())) return *code;
    std::size_t value_columns = 0;
    for (const table_part& part : parts) value_columns = std::max(value_columns, part.values.size());

    std::vector<pivot_group> groups;
    std::vector<std::string> texts;
    std::vector<std::size_t> order;
    if (const zdr_error_t code = group_rows<Values>(run, parts, value_columns, groups, texts, order);
        is_failure(code))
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
                return refuse(run, zdr_e_incompatible_type,
                              fmt::format("PIVOT cannot spread the column '{}': its type differs between tables.",
                                          v.name));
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

// The rest of spread, over its time axis.
template <typename Values>
zdr_error_t spread_on_axis(select_run& run, const std::vector<table_part>& parts,
                           const std::vector<std::string>& texts,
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
        return refuse(run, zdr_e_invalid_argument,
                      fmt::format("PIVOT ON {} makes {} columns of {} rows: more than {} values. Narrow the range "
                                  "or the values.",
                                  request.name, made, axis.size(), max_pivot_cells));
    const row_times axis_times(column_vector<zdr::timespec>(axis.begin(), axis.end()));

    aggregated_column_map columns;
    {
        auto times = std::make_shared<timestamped_column>(result_type::timestamp);
        std::visit(
            [&](auto& s) {
                using values_type = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<values_type, timestamp_values>) {
                    s.timestamps = axis_times;
                    s.values.assign(axis.begin(), axis.end());
                }
            },
            times->values);
        columns.insert_or_assign(bare_column_key(pivot_table, "$timestamp"), std::move(times));
    }
    network::deadline_check deadline;
    for (std::size_t g : order) {
        for (std::size_t n = 0; n < names.size(); ++n) {
            const placed_rows& placed = rows[g][n];
            deadline.step(placed.size() + 1);
            // Each row at the first axis place of its time not taken yet.
            std::vector<std::pair<std::size_t, std::uint32_t>> positions;
            positions.reserve(placed.size());
            std::size_t cursor = 0;
            const timestamped_column* source = nullptr;
            for (const auto& [t, where] : placed) {
                while (cursor < axis.size() && axis[cursor] < t) ++cursor;
                // Within the axis by construction; checked all the same.
                if (cursor == axis.size()) return zdr_e_internal_local;
                const table_part& part = parts[where.first];
                const auto found = std::find_if(part.values.begin(), part.values.end(),
                                                [&](const value_source& v) { return v.name == names[n]; });
                source = found->column.get();
                positions.emplace_back(cursor++, where.second);
            }
            if (source == nullptr) continue;
            // Rows of several tables come from several columns: spread per table.
            std::shared_ptr<timestamped_column> column;
            if (parts.size() == 1) {
                column = spread_column(*source, positions, axis_times, axis.size());
            } else {
                column = spread_column(*models.at(names[n]), {}, axis_times, axis.size());
                for (std::size_t i = 0; i < placed.size(); ++i) {
                    const table_part& part = parts[placed[i].second.first];
                    const auto found = std::find_if(part.values.begin(), part.values.end(),
                                                    [&](const value_source& v) { return v.name == names[n]; });
                    std::visit(
                        [&](auto& target) {
                            using values_type = std::decay_t<decltype(target)>;
                            target.values[positions[i].first] =
                                std::get<values_type>(found->column->values).values[positions[i].second];
                        },
                        column->values);
                }
            }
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
    run.columns = std::move(columns);
    run.tables = {pivot_table};
    return zdr_e_ok;
}

// The aggregations over one column of an expression, each once, keyed for
// the spread columns' table.
void collect_pivoted_aggregates(const expression& e, std::vector<aggregated_column_key>& out)
{
    if (const std::optional<aggregated_column_key> key = as_aggregated_column(e)) {
        if (key->aggregation == aggregation_none) return;
        aggregated_column_key spread{key->aggregation, bare_column_key(pivot_table, key->column.column_name).column};
        if (std::find(out.begin(), out.end(), spread) == out.end()) out.push_back(std::move(spread));
        return;
    }
    if (e.tag() == value_tag::sub_select) return;
    for_each_operand(e, [&out](const expression& operand) { collect_pivoted_aggregates(operand, out); });
}

} // namespace pivot_stage_detail

select_table_read pivoted_grouping(const select_run& run)
{
    select_table_read out;
    out.table = pivot_stage_detail::pivot_table;
    for (const client_function& item : run.outputs())
        pivot_stage_detail::collect_pivoted_aggregates(item.expression, out.aggregates);
    for (const select_table_read& read : run.plan.tables)
        out.fill_ranges.insert(out.fill_ranges.end(), read.fill_ranges.begin(), read.fill_ranges.end());
    time::normalize_ranges(out.fill_ranges);
    return out;
}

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
    const std::string pivot_name = by_column ? pivot->column_name : std::string{};

    std::vector<detail::table_part> parts;
    // One table's spread columns, by the values of `column` on its rows.
    const auto add_part = [&](const std::string& table, const std::shared_ptr<timestamped_column>& column) -> zdr_error_t {
        detail::table_part part{table, column, {}};
        std::vector<std::string> names;
        for (const auto& value : request.values) detail::collect_value_names(value.second, table, names);
        for (const std::string& name : names) {
            if (by_column && name == pivot_name) continue;
            const auto found = run.columns.find(bare_column_key(table, name));
            if (found == run.columns.end() || !found->second) continue;
            if (found->second->size() != part.pivot->size())
                return detail::refuse(run, zdr_e_internal_local,
                                      "Unsupported PIVOT operation due to columns of different sizes");
            part.values.push_back({name, found->second});
        }
        std::sort(part.values.begin(), part.values.end(),
                  [](const detail::value_source& a, const detail::value_source& b) { return a.name < b.name; });
        parts.push_back(std::move(part));
        return zdr_e_ok;
    };
    const auto pivot_of = [&](const std::string& table) -> std::shared_ptr<timestamped_column> {
        const auto found = run.columns.find(bare_column_key(table, pivot_name));
        return found == run.columns.end() ? nullptr : found->second;
    };
    if (!by_column) {
        // The PIVOT expression's column of each table (under a join, the
        // first one is the joined rows' and every table shares it).
        table_value_columns columns;
        for (const std::string& name : run.tables)
            for (const auto& [key, column] : run.columns)
                if (column && key.column.table_name == name && key.column.path.empty())
                    columns.add(name, key.column.column_name, column, static_cast<std::uint8_t>(key.aggregation));
        if (run.plan.clauses.join != join_type::inner)
            for (const auto& [key, column] : run.columns)
                if (column && key.column.table_name == multitables_name && key.column.path.empty())
                    columns.add(std::string{multitables_name}, key.column.column_name, column,
                                static_cast<std::uint8_t>(key.aggregation));
        expression_result evaluated = execute_expression(request.column, columns, false);
        if (is_failure(evaluated.code)) {
            if (!evaluated.message.empty()) run.message_sink().push_back(evaluated.message);
            return evaluated.code;
        }
        std::vector<std::pair<std::string, std::shared_ptr<timestamped_column>>> found;
        for (const table_column& entry : evaluated.columns)
            if (entry.column && entry.column->type >= 0) found.emplace_back(entry.table.name, entry.column);
        if (run.plan.clauses.join != join_type::inner && !found.empty()) {
            std::vector<std::string> tables = run.tables;
            std::sort(tables.begin(), tables.end());
            const auto [first, shared] = found.front();
            found.resize(1);
            for (const std::string& table : tables)
                if (table != first) found.emplace_back(table, shared);
        }
        for (const auto& [table, column] : found)
            if (const zdr_error_t code = add_part(table, column); is_failure(code)) return code;
    } else if (run.plan.clauses.join != join_type::inner) {
        // An ASOF JOIN laid every table's rows on one timeline, row for
        // row: the joined rows have one pivot column (the named table's,
        // else the merged one of several tables, else the first table's
        // that has it), and it spreads every table's columns alike.
        const std::string multi{multitables_name};
        std::vector<std::string> tables = run.tables;
        std::sort(tables.begin(), tables.end());
        std::vector<std::string> candidates;
        if (!pivot->table_name.empty())
            candidates.push_back(pivot->table_name);
        else {
            candidates.push_back(multi);
            candidates.insert(candidates.end(), tables.begin(), tables.end());
        }
        std::string first;
        std::shared_ptr<timestamped_column> shared;
        for (const std::string& table : candidates) {
            shared = pivot_of(table);
            if (shared) {
                first = table;
                break;
            }
        }
        if (shared) {
            if (const zdr_error_t code = add_part(first, shared); is_failure(code)) return code;
            if (first != multi)
                if (const zdr_error_t code = add_part(multi, shared); is_failure(code)) return code;
            for (const std::string& table : tables)
                if (table != first)
                    if (const zdr_error_t code = add_part(table, shared); is_failure(code)) return code;
        }
    } else {
        for (const std::string& table : run.tables) {
            if (!pivot->table_name.empty() && pivot->table_name != table) continue;
            const std::shared_ptr<timestamped_column> column = pivot_of(table);
            if (!column) continue;
            if (const zdr_error_t code = add_part(table, column); is_failure(code)) return code;
        }
    }
    if (!parts.empty()) {
        const std::size_t kind = parts.front().pivot->values.index();
        for (const detail::table_part& part : parts)
            if (part.pivot->values.index() != kind)
                return detail::refuse(run, zdr_e_incompatible_type,
                                      fmt::format("PIVOT ON {}: the column's type differs between tables.",
                                                  request.name));
    }
    const std::size_t kind = parts.empty() ? int64_storage : parts.front().pivot->values.index();
    switch (kind) {
    case int64_storage: return detail::spread<int64_values>(run, parts);
    case double_storage: return detail::spread<double_values>(run, parts);
    case timestamp_storage: return detail::spread<timestamp_values>(run, parts);
    case handle_storage: return detail::spread<buffer_values>(run, parts);
    default:
        return detail::refuse(run, zdr_e_incompatible_type,
                              fmt::format("PIVOT ON {}: an array column cannot be pivoted.", request.name));
    }
}

} // namespace zdr::query
