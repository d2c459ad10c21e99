// The aggregated read: the aggregations of the select list computed by the
// nodes, merged key by key over every node, and filed as result columns.
//
//   asked      per table, the plan's aggregations of the table, else every
//              aggregation over a column reference in the select list (each
//              once): unqualified, or qualified with the table's name
//   groups     within a table every aggregation gets a row for every group
//              that any of its aggregations has (the union of their keys, in
//              key order): a group in which one aggregation saw no value is
//              a null (a zero count) there, so that all columns of a table
//              line up row by row
//   rows       at the group's bucket start when the statement has time
//              buckets, else at the null timestamp; without time buckets and
//              GROUP BY columns there is one group even when no row reached
//              it (a count of 0, no value for the other kinds)
//   columns    {kind, table.column} with one row per group, holding the
//              finished value and the partial state behind it; every GROUP
//              BY column of the table as its bare column {none, table.column}
//              with the group's value on each row, and "$timestamp" (the
//              row's time) and "$table" (the table's name) likewise
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "zdr/aggregation/merge/packed_values.hpp"
#include "zdr/aggregation/state/aggregation_records.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/aggregated_reads.hpp"
#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/common/background_release.hpp"
#include "zdr/query/distributed/aggregated_select_symbols.hpp"
#include "zdr/query/evaluation/expression/row_blocks.hpp"
#include "zdr/query/execution/aggregated_finish.hpp"
#include "zdr/query/execution/aggregated_finish_cells.hpp"
#include "zdr/query/execution/aggregated_flat_columns.hpp"
#include "zdr/query/execution/aggregated_read_stage_keys.hpp"
#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query/expression/makers.hpp"
#include "zdr/query/result_utilities.hpp"
#include "zdr/query_results/operations/column_aggregation.hpp"

namespace zdr::query {

namespace aggregated_read_detail {

// The groups of tables read, handed to the releasing thread when it goes
// out of scope (background_release.hpp): a million groups' states take long
// to free, and a statement past its deadline answers the time-out first.
struct released_tables {
    std::vector<aggregated_table_read>& tables;
    explicit released_tables(std::vector<aggregated_table_read>& t) noexcept : tables{t} {}
    released_tables(const released_tables&) = delete;
    released_tables& operator=(const released_tables&) = delete;
    ~released_tables();
};

void collect_aggregations(const expression& value, std::vector<aggregated_column_key>& out)
{
    if (value.valueless_by_exception()) return;
    if (const auto* node = std::get_if<unary_node<expression, aggregation_op>>(&value.storage()); node && *node) {
        if (const auto key = as_aggregated_column(value)) {
            if (key->aggregation != aggregation_none && std::find(out.begin(), out.end(), *key) == out.end())
                out.push_back(*key);
            return;
        }
    }
    std::visit(
        [&out](const auto& held) {
            using T = std::decay_t<decltype(held)>;
            if constexpr (requires { typename T::element_type::operation_type; }) {
                if (!held) return;
                if constexpr (requires { held->third; }) {
                    collect_aggregations(held->first, out);
                    collect_aggregations(held->second, out);
                    collect_aggregations(held->third, out);
                } else if constexpr (requires { held->right; }) {
                    collect_aggregations(held->left, out);
                    collect_aggregations(held->right, out);
                } else {
                    collect_aggregations(held->operand, out);
                }
            }
        },
        value.storage());
}

// The aggregations of the select list that read `table`, with the table's
// name as their qualifier.
std::vector<aggregated_column_key> table_aggregations(const std::vector<aggregated_column_key>& all,
                                                      const std::string& table)
{
    std::vector<aggregated_column_key> out;
    for (const aggregated_column_key& key : all) {
        if (!key.column.table_name.empty() && key.column.table_name != table) continue;
        if (!key.column.path.empty()) continue;
        aggregated_column_key bare{key.aggregation, identifier{key.column.column_name}};
        if (std::find(out.begin(), out.end(), bare) == out.end()) out.push_back(std::move(bare));
    }
    return out;
}

value_cell packed_element(const std::uint8_t* record, std::size_t position, std::int32_t text_type)
{
    if (record == nullptr) return value_cell::null();
    std::uint32_t total = 0;
    std::memcpy(&total, record, 4);
    if (total < 5) return value_cell::null();
    const std::uint8_t* at = record + 5;
    const std::uint8_t* end = record + total;
    const std::size_t count = record[4];
    packed_tag tag = packed_tag::none;
    const std::uint8_t* payload = nullptr;
    std::size_t size = 0;
    for (std::size_t i = 0; i < count && at < end; ++i) {
        if (!next_packed_element(at, end, tag, payload, size)) return value_cell::null();
        if (i != position) continue;
        switch (tag) {
        case packed_tag::int64: {
            std::int64_t v = 0;
            std::memcpy(&v, payload, 8);
            return value_cell::of_int64(v);
        }
        case packed_tag::double_: {
            double v = 0;
            std::memcpy(&v, payload, 8);
            return value_cell::of_double(v);
        }
        case packed_tag::bytes: return value_cell::of_bytes(payload, size, text_type);
        case packed_tag::timestamp: {
            std::int64_t s = 0, ns = 0;
            std::memcpy(&s, payload, 8);
            std::memcpy(&ns, payload + 8, 8);
            return value_cell::of_timestamp(zdr::timespec{s, ns});
        }
        case packed_tag::none:
        case packed_tag::wide: return value_cell::null();
        }
    }
    return value_cell::null();
}

// Every GROUP BY column of the table with each group's value on its row,
// then "$timestamp" and "$table" of every group: as the union of the rows'
// times they would lose the groups that share a bucket.
template <typename Map, typename RowTime>
void file_key_columns(select_run& run, const std::string& table, const aggregated_table_read& read,
                      const std::vector<typename Map::key_type>& keys, const RowTime& row_time,
                      network::deadline_check& deadline)
{
    for (std::size_t j = 0; j < read.keys.size(); ++j) {
        const grouping_column& g = read.keys[j];
        const std::int32_t type = result_type_of_table_type(g.type);
        auto column = make_timestamped_column(type);
        column->reserve(keys.size());
        if constexpr (std::is_same_v<Map, string_group_map>)
            if (file_shared_texts(*column, keys, row_time, deadline)) {
                run.columns.insert_or_assign(bare_column_key(table, g.name), std::move(column));
                continue;
            }
        for (const auto& k : keys) {
            deadline.step();
            column->append_value_at_end(row_time(k), group_value(k, j, type));
        }
        run.columns.insert_or_assign(bare_column_key(table, g.name), std::move(column));
    }
    auto times = make_timestamped_column(result_type::timestamp);
    auto names = make_timestamped_column(result_type::string);
    times->reserve(keys.size());
    names->reserve(keys.size());
    // Every row's name is the one table's: one read-only buffer for all.
    auto* name_rows = std::get_if<buffer_values>(&names->values);
    const buffer_handle name = make_buffer_from_bytes(table.data(), table.size());
    for (const auto& k : keys) {
        deadline.step();
        times->append_value_at_end(row_time(k), value_cell::of_timestamp(row_time(k)));
        if (name_rows != nullptr)
            name_rows->push_back(row_time(k), name);
        else
            names->append_value_at_end(row_time(k), value_cell::of_bytes(table.data(), table.size()));
    }
    run.columns.insert_or_assign(bare_column_key(table, "$timestamp"), std::move(times));
    run.columns.insert_or_assign(bare_column_key(table, "$table"), std::move(names));
}

template <typename Map>
zdr_error_t file_table_groups(select_run& run, const std::string& table, aggregated_table_read& read)
{
    const bool timed = !time::is_zero(run.plan.grouping.duration);
    // The aggregations of a table mostly hold the same groups: their rows
    // are then filed from the maps alone, with no union of their keys.
    const auto sources = flat_cell_sources(run, table, read, read.results.size());
    const bool ungrouped = std::is_same_v<Map, bucket_group_map> && !timed;
    if (!ungrouped && sources)
        if (file_map_cells<Map>(run, table, read, nullptr, timed, *sources)) return zdr_e_ok;
    std::vector<typename Map::key_type> keys = union_of_keys<Map>(read.results);
    // Without any grouping the statement has one group, whatever key the
    // nodes gave it, even when no row reached it (a count of 0, the other
    // kinds no value).
    constexpr bool time_only = std::is_same_v<Map, bucket_group_map>;
    const bool single = time_only && !timed;
    if constexpr (time_only)
        if (single) keys.assign(read.results.empty() ? 0 : 1, zdr::null_timespec);
    const auto row_time = [&](const typename Map::key_type& k) { return timed ? bucket_of(k) : zdr::null_timespec; };
    // Rows that are the groups as they stand go straight into the result's
    // cells, with no column between.
    if (!single && sources)
        if (file_map_cells<Map>(run, table, read, &keys, timed, *sources)) return zdr_e_ok;
    // Each group's row of each column: past the call's deadline the filing
    // ends (the time-out thrown), the columns made so far dropped with it.
    network::deadline_check deadline;
    for (merged_aggregate& r : read.results) {
        const std::uint8_t kind = static_cast<std::uint8_t>(r.key.aggregation);
        const std::int32_t type = aggregation_result_column_type(kind, result_type_of_table_type(r.column_type));
        auto column = std::make_shared<timestamped_column>(type, kind);
        column->reserve(keys.size());
        column->states.reserve(keys.size());
        Map* groups = std::get_if<Map>(&r.groups);
        // The keys and the map's groups both ascend: one walk finds each
        // key's group. The states are filed once, so they move.
        const typename Map::key_compare less;
        auto next = groups != nullptr ? groups->begin() : typename Map::iterator{};
        for (const auto& k : keys) {
            deadline.step();
            aggregation::partial_result state;
            if (groups != nullptr && single) {
                if (!groups->empty()) state = std::move(groups->begin()->second).to_partial();
            } else if (groups != nullptr) {
                if (next != groups->end() && same_key(next->first, k)) {
                    state = std::move(next->second).to_partial();
                    ++next;
                } else {
                    while (next != groups->end() && less(next->first, k)) ++next;
                    if (next != groups->end() && !less(k, next->first)) state = std::move(next->second).to_partial();
                }
            }
            const zdr::timespec at = row_time(k);
            column->push_value(state, at, 0);
            column->states.insert_multi(at, std::move(state));
        }
        run.columns.insert_or_assign(
            aggregated_column_key{r.key.aggregation, identifier{table, r.key.column.column_name}}, std::move(column));
    }
    file_key_columns<Map>(run, table, read, keys, row_time, deadline);
    return zdr_e_ok;
}

// The merged flat table of a table filed in key order: each aggregation's
// column holds the finished value of each group's state (the empty state
// where the aggregation had none, as the maps' filing gives it), with no
// state kept behind the rows; the GROUP BY columns, "$timestamp" and
// "$table" as the maps' filing files them. Without time buckets every row
// is at the null timestamp.
template <typename Key>
zdr_error_t file_flat_groups(select_run& run, const std::string& table, aggregated_table_read& read,
                             std::vector<aggregation::flat_groups<Key>>& parts)
{
    const std::size_t held = parts.empty() ? read.results.size() : parts.front().aggregations();
    const std::size_t aggregations = std::min(read.results.size(), held);
    // Rows that are the groups as they stand go straight into the result's
    // cells, with no column between, from the parts as they were merged.
    if (const auto sources = flat_cell_sources(run, table, read, aggregations))
        if (file_flat_cells(run, table, std::span<aggregation::flat_groups<Key>>{parts}, *sources)) return zdr_e_ok;
    aggregation::flat_groups<Key> flat =
        parts.size() == 1 ? std::move(parts.front()) : aggregation::flat_groups<Key>::joined(parts, held);
    // Its states are given back off this thread, however the filing ends.
    const struct released_table {
        aggregation::flat_groups<Key>& flat;
        ~released_table() { release_in_background(std::move(flat), flat.size() * flat.aggregations()); }
    } released{flat};
    const std::vector<std::uint32_t> order = flat.take_key_order();
    const std::vector<Key>& keys = flat.keys();
    const zdr::timespec at = zdr::null_timespec;
    std::vector<std::shared_ptr<timestamped_column>> values;
    std::vector<aggregation::finalize_step> steps;
    open_flat_value_columns(read, aggregations, order.size(), values, steps);
    std::vector<std::shared_ptr<timestamped_column>> key_columns;
    std::vector<std::int32_t> key_types;
    open_flat_key_columns(read, order.size(), key_columns, key_types);
    // Group by group in key order: a group's states lie side by side, so
    // each group is one reach into the table (the next ones asked for
    // ahead, far enough for the reaches to overlap), not one per column.
    constexpr std::size_t ahead = 16;
    network::deadline_check deadline;
    for (std::size_t row = 0; row < order.size(); ++row) {
        deadline.step();
        if (row + ahead < order.size() && aggregations != 0) {
            const std::uint32_t next = order[row + ahead];
            const char* block = reinterpret_cast<const char*>(&flat.state(next, 0));
            for (std::size_t line = 0; line < aggregations * sizeof(aggregation::group_state); line += 64)
                __builtin_prefetch(block + line);
            __builtin_prefetch(&keys[next]);
        }
        const std::uint32_t g = order[row];
        for (std::size_t a = 0; a < aggregations; ++a) {
            aggregation::group_state& held = flat.state(g, a);
            value_cell cell;
            if (finished_in_place(held, steps[a], cell)) {
                values[a]->append_value_at_end(at, cell);
                continue;
            }
            aggregation::partial_result state = std::move(held).to_partial();
            values[a]->push_value(state, at, 0);
        }
        for (std::size_t j = 0; j < key_columns.size(); ++j)
            key_columns[j]->append_value_at_end(at, group_value(keys[g], j, key_types[j]));
    }
    file_flat_columns(run, table, read, values, key_columns);
    file_flat_times_and_names(run, table, order.size());
    return zdr_e_ok;
}

// An expression that reads the partial states behind an aggregation's rows:
// the time of a chosen row, a quantile of a digest.
template <typename Expression>
bool reads_states(const Expression& e)
{
    if (e.valueless_by_exception()) return false;
    if constexpr (std::is_same_v<Expression, expression>) {
        if (e.tag() == value_tag::agg_timestamp || e.tag() == value_tag::quantile) return true;
    } else {
        if (std::holds_alternative<unary_node<conditional_expression, agg_timestamp>>(e.storage())) return true;
    }
    bool found = false;
    for_each_operand(e, [&](const Expression& operand) { found = found || reads_states(operand); });
    return found;
}

// Whether the statement lets its groups be filed from the flat table as
// finished values (group_filing::flat_values): one table, GROUP BY columns
// without time buckets, none of the stages that rearrange or re-merge the
// rows, no expression that reads the states, and no aggregation without a
// value of its own (its rows are read through their states).
group_filing choose_group_filing(const select_plan& plan)
{
    const select_clauses& c = plan.clauses;
    if (plan.tables.size() != 1 || !time::is_zero(plan.grouping.duration) || plan.tables.front().group_keys.empty())
        return group_filing::group_maps;
    if (c.lookback || c.find_sources || c.as_tables_sources || c.join != join_type::inner || c.pivot ||
        c.interpolation || c.time_buckets || c.windows || plan.as_tables)
        return group_filing::group_maps;
    if (plan.outputs == nullptr) return group_filing::group_maps;
    for (const client_function& item : *plan.outputs)
        if (reads_states(item.expression)) return group_filing::group_maps;
    if (c.having && reads_states(plan.having)) return group_filing::group_maps;
    std::vector<aggregated_column_key> listed;
    for (const client_function& item : *plan.outputs) collect_aggregations(item.expression, listed);
    for (const aggregated_column_key& key :
         plan.tables.front().aggregates.empty() ? listed : plan.tables.front().aggregates) {
        using at = zdr::aggregation_type;
        if (key.aggregation == at::histogram || key.aggregation == at::qdigest || key.aggregation == at::tdigest)
            return group_filing::group_maps;
    }
    return group_filing::flat_values;
}

// The groups of every table merged into one set, filed under
// "$multitables": per aggregation (kind and column name) the groups of the
// tables that have it merged key by key. The key kinds must agree (the
// GROUP BY columns of the same types in every table), and so must the
// types of an aggregated column: a state of one type cannot merge into
// another's.
// Without time buckets the nodes key a table's groups by the begin of its
// first range, which differs between tables: one bucket for all of them.
void drop_buckets(group_map_variant& groups)
{
    std::visit(
        [&](auto& map) {
            using Map = std::decay_t<decltype(map)>;
            if constexpr (!std::is_same_v<Map, bucket_group_map>) {
                std::vector<typename Map::value_type> entries(map.begin(), map.end());
                for (auto& entry : entries) entry.first.bucket = zdr::null_timespec;
                groups = group_map_variant{std::in_place_type<Map>, entries.begin(), entries.end()};
            }
        },
        groups);
}

// Two tables whose GROUP BY columns differ: a column one of them lacks is
// named as such, else the types differ.
zdr_error_t refuse_other_keys(const aggregated_table_read& model, const aggregated_table_read& t,
                              std::vector<std::string>& messages)
{
    const auto lacking = [](const aggregated_table_read& has,
                            const aggregated_table_read& other) -> const grouping_column* {
        for (const grouping_column& key : has.keys) {
            if (key.type < 0) continue;
            const bool found = std::any_of(other.keys.begin(), other.keys.end(),
                                           [&](const grouping_column& o) { return o.name == key.name && o.type >= 0; });
            if (!found) return &key;
        }
        return nullptr;
    };
    const grouping_column* missing = lacking(model, t);
    const aggregated_table_read* without = &t;
    if (missing == nullptr) {
        missing = lacking(t, model);
        without = &model;
    }
    if (missing != nullptr) {
        messages.push_back(
            fmt::format("Table '{}' has no GROUP BY column '{}': the groups of tables '{}' and '{}' cannot be merged "
                        "into one set; GROUP BY $table keeps them apart.",
                        without->table.name, missing->name, model.table.name, t.table.name));
        return zdr_e_invalid_query;
    }
    messages.push_back(fmt::format("The GROUP BY columns of tables '{}' and '{}' differ in type: their groups cannot "
                                   "be merged into one set; GROUP BY $table keeps them apart.",
                                   model.table.name, t.table.name));
    return zdr_e_incompatible_type;
}

zdr_error_t merge_table_reads(std::vector<aggregated_table_read>& tables, aggregated_table_read& merged, bool timed,
                              std::vector<std::string>& messages)
{
    const aggregated_table_read* model = nullptr;
    for (aggregated_table_read& t : tables) {
        if (!timed)
            for (merged_aggregate& r : t.results) drop_buckets(r.groups);
        merged.point_count += t.point_count;
        if (t.results.empty()) continue;
        if (model == nullptr) {
            model = &t;
            merged.keys = t.keys;
            merged.group_kind = t.group_kind;
        } else {
            bool same = t.group_kind == model->group_kind && t.keys.size() == model->keys.size();
            for (std::size_t k = 0; same && k < t.keys.size(); ++k) same = t.keys[k].type == model->keys[k].type;
            if (!same) return refuse_other_keys(*model, t, messages);
        }
        for (merged_aggregate& r : t.results) {
            const auto same_key = [&r](const merged_aggregate& m) {
                return m.key.aggregation == r.key.aggregation && m.key.column.column_name == r.key.column.column_name;
            };
            const auto found = std::find_if(merged.results.begin(), merged.results.end(), same_key);
            if (found == merged.results.end()) {
                merged.results.push_back(r);
                continue;
            }
            if (found->column_type != r.column_type) {
                messages.push_back(fmt::format("Column '{}' has different types in the tables of the statement: its "
                                               "aggregations cannot be merged into one set of groups.",
                                               r.key.column.column_name));
                return zdr_e_incompatible_type;
            }
            aggregation::merge_group_maps(aggregation_kernel_code(r.key.aggregation), found->groups, r.groups);
        }
    }
    // Ungrouped, the tables' single groups (keyed by their own first times)
    // join in time order into one.
    if (!timed && merged.group_kind == code_of(group_key_kind::bucket))
        for (merged_aggregate& r : merged.results)
            aggregation::fold_time_groups(aggregation_kernel_code(r.key.aggregation), r.groups);
    return zdr_e_ok;
}

// The groups (times the aggregations) a table read holds.
std::size_t held_groups(const aggregated_table_read& t) noexcept
{
    std::size_t groups = 0;
    for (const merged_aggregate& r : t.results)
        groups += std::visit([](const auto& map) { return map.size(); }, r.groups);
    if (t.flat)
        std::visit(
            [&](const auto& parts) {
                for (const auto& part : parts) groups += part.size() * part.aggregations();
            },
            *t.flat);
    return groups;
}

} // namespace aggregated_read_detail

namespace aggregated_read_detail {

released_tables::~released_tables()
{
    std::size_t groups = 0;
    for (const aggregated_table_read& t : tables) groups += held_groups(t);
    release_in_background(std::move(tables), groups);
}

zdr_error_t file_read(select_run& run, const std::string& table, aggregated_table_read& r)
{
    run.point_count += r.point_count;
    run.tables.push_back(table);
    if (r.flat) return std::visit([&](auto& flat) { return file_flat_groups(run, table, r, flat); }, *r.flat);
    if (r.key_codes != nullptr) {
        // Groups keyed by symbol codes go straight into the result's rows
        // in their texts' order where they stand as read; else their keys
        // become texts first.
        const bool timed = !time::is_zero(run.plan.grouping.duration);
        const auto sources = flat_cell_sources(run, table, r, r.results.size());
        if (sources && file_code_map_cells(run, table, r, timed, *sources)) return zdr_e_ok;
        aggregated_select_detail::place_key_code_texts(
            r, [&run](std::size_t count, const std::function<void(std::size_t)>& job) {
                run.cluster.run_jobs(count, job);
            });
    }
    const group_key_kind kind = group_key_kind_of(r.group_kind).value_or(group_key_kind::packed);
    return with_group_key(kind, [&]<typename Key>(std::type_identity<Key>) {
        return file_table_groups<aggregation::map_of_key<Key>>(run, table, r);
    });
}

} // namespace aggregated_read_detail

zdr_error_t read_aggregated_tables(select_run& run)
{
    using namespace aggregated_read_detail;
    const select_plan& plan = run.plan;
    std::vector<aggregated_column_key> listed;
    for (const client_function& item : *plan.outputs) collect_aggregations(item.expression, listed);

    aggregated_read read;
    // The groups left in the read (all of them when the filing fails, the
    // time-out among the ways it does) are given back off this thread.
    const released_tables released_read{read.tables};
    read.bucket = plan.grouping.duration;
    read.origin_ns = plan.grouping.origin;
    read.restriction = plan.restriction;
    if (plan.clauses.having) read.having = plan.having;
    read.merges_tables = merges_table_groups(plan);
    read.filing = choose_group_filing(plan);
    // file_read lists groups keyed by symbol codes itself.
    read.keeps_key_codes = true;
    read.tables.reserve(plan.tables.size());
    for (const select_table_read& t : plan.tables) {
        aggregated_table_read& r = read.tables.emplace_back();
        r.table = make_entry_id(t.table);
        r.aggregations = table_aggregations(t.aggregates.empty() ? listed : t.aggregates, t.table);
        r.grouping = t.group_keys;
        r.where = t.node_where;
        r.ranges = t.ranges;
        r.described = t.described;
    }
    const zdr_error_t code = run.cluster.aggregate_tables(read, run.message_sink());
    if (is_failure(code)) return code;

    if (merges_table_groups(plan)) {
        // The key bytes stay owned by each table's read, which outlives the
        // filing.
        std::vector<aggregated_table_read> merged_tables(1);
        const released_tables released_merged{merged_tables};
        aggregated_table_read& merged = merged_tables.front();
        if (const zdr_error_t e =
                merge_table_reads(read.tables, merged, !time::is_zero(plan.grouping.duration), run.message_sink());
            is_failure(e))
            return e;
        return file_read(run, std::string{multitables_name}, merged);
    }
    for (std::size_t k = 0; k < plan.tables.size(); ++k) {
        aggregated_table_read& r = read.tables[k];
        const std::string& table = plan.tables[k].table;
        if (const zdr_error_t e = file_read(run, table, r); is_failure(e)) return e;
    }
    return zdr_e_ok;
}

zdr_error_t carry_restriction(select_run& run)
{
    // The aggregated read sends it with its requests; after a plain read the
    // client restricts the rows itself.
    (void)run;
    return zdr_e_ok;
}

} // namespace zdr::query
