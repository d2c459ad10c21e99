#include "zdr/query/execution/aggregated_finish_cells.hpp"

#include <bit>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>

#include "zdr/network/call_deadline.hpp"
#include "zdr/query/evaluation/expression/row_blocks.hpp"
#include "zdr/query/execution/aggregated_finish.hpp"
#include "zdr/query/execution/aggregated_read_stage_keys.hpp"
#include "zdr/query/expression/makers.hpp"
#include "zdr/query/result/result_cells.hpp"
#include "zdr/query_results/column/result_rules.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/time/zone_lookup.hpp"

namespace zdr::query::aggregated_read_detail {

namespace {

// Whether nothing after the read changes the rows of `run`: the stages
// that would run on the flat filing's columns are all of them absent.
bool rows_stand_as_read(const select_run& run)
{
    const select_plan& plan = run.plan;
    const select_clauses& c = plan.clauses;
    if (run.rows == nullptr || run.rows->has_value() || run.reshape.pivoted || plan.outputs == nullptr ||
        plan.outputs->empty())
        return false;
    if (plan.tables.size() != 1 || c.having || c.aggregate_on_client || c.pivot || c.windows || c.interpolation ||
        c.time_buckets || c.lookback || c.find_sources || c.as_tables_sources || c.join != join_type::inner)
        return false;
    return plan.sub_selects.empty() && plan.condition_sub_selects.empty() && zdr::time::is_utc_zone(run.zone);
}

// The last of the leading `aggregations` results filed under `key` (the
// filing replaces an earlier column of the same key), or none.
std::optional<std::size_t> filed_result(const aggregated_table_read& read, std::size_t aggregations,
                                        const aggregated_column_key& key)
{
    std::optional<std::size_t> found;
    for (std::size_t a = 0; a < aggregations && a < read.results.size(); ++a) {
        const aggregated_column_key& r = read.results[a].key;
        if (r.aggregation == key.aggregation && r.column.column_name == key.column.column_name) found = a;
    }
    return found;
}

// The filed GROUP BY column named `name` (the later of two of one name,
// as the filing keeps), or none.
std::optional<std::size_t> filed_key(const aggregated_table_read& read, const std::string& name)
{
    std::optional<std::size_t> found;
    for (std::size_t j = 0; j < read.keys.size(); ++j)
        if (read.keys[j].name == name) found = j;
    return found;
}

// The source of one select-list item, or none when it is not one of the
// flat filing's columns as filed.
std::optional<flat_cell_source> item_source(const expression& value, const std::string& table,
                                            const aggregated_table_read& read, std::size_t aggregations)
{
    using kind = flat_cell_source::kind;
    const std::optional<aggregated_column_key> key = as_aggregated_column(value);
    if (!key || !key->column.path.empty() || (!key->column.table_name.empty() && key->column.table_name != table))
        return std::nullopt;
    const std::string& name = key->column.column_name;
    flat_cell_source source;
    if (key->aggregation != aggregation_none) {
        // An aggregation of the table's name is fitted to the rows of the
        // others after the filing.
        if (name == "$table") return std::nullopt;
        const std::optional<std::size_t> a = filed_result(read, aggregations, *key);
        if (!a) return std::nullopt;
        const merged_aggregate& r = read.results[*a];
        const auto aggregation = static_cast<std::uint8_t>(r.key.aggregation);
        const aggregation::aggregation_record* record = aggregation::find_aggregation_record(aggregation);
        source.from = kind::aggregation;
        source.index = *a;
        source.type = aggregation_result_column_type(aggregation, result_type_of_table_type(r.column_type));
        source.step = record != nullptr ? record->finalize : aggregation::finalize_step::none;
        source.aggregation_kind = aggregation;
        return source;
    }
    if (name == "$timestamp") {
        source.from = kind::timestamp;
        source.type = code_of(result_type::timestamp);
        return source;
    }
    if (name == "$table") {
        source.from = kind::table;
        source.type = code_of(result_type::string);
        return source;
    }
    const std::optional<std::size_t> j = filed_key(read, name);
    if (!j) return std::nullopt;
    source.from = kind::key;
    source.index = *j;
    source.type = result_type_of_table_type(read.keys[*j].type);
    return source;
}

// The cell of a value the flat filing would append to a column of `type`:
// the scalar storages here, the others as appended_cell makes them.
// Inline: it runs once a cell.
inline zdr_query_cell_t stored_cell(std::int32_t type, const value_cell& value, payload_pool& pool)
{
    switch (storage_index_of(type)) {
    case int64_storage:
        return scalar_cell(type, value.is_null() ? int64_null : std::bit_cast<std::int64_t>(value.first));
    case double_storage:
        return scalar_cell(type, value.is_null() ? null_storage_value<double>() : std::bit_cast<double>(value.first));
    default: return appended_cell(type, value, pool);
    }
}

// The cells of the flat table's groups, written row by row.
template <typename Key>
struct flat_cell_writer {
    flat_groups<Key>& flat;
    const std::vector<flat_cell_source>& sources;
    const std::string& table;
    payload_pool& pool;
    // Per column, the one-row column a state not finished in place is
    // finished through (made when first needed).
    std::vector<std::unique_ptr<timestamped_column>> general;
    // The table's name, pooled with its first row.
    payload_pool::interned name{};

    zdr_query_cell_t finished(std::uint32_t g, std::size_t column)
    {
        const flat_cell_source& s = sources[column];
        aggregation::group_state& held = flat.state(g, s.index);
        value_cell value;
        if (finished_in_place(held, s.step, value)) return stored_cell(s.type, value, pool);
        std::unique_ptr<timestamped_column>& one = general[column];
        if (!one) one = std::make_unique<timestamped_column>(s.type, s.aggregation_kind);
        one->clear();
        // A copy: a state that cannot be finished leaves the table as it
        // was for the general filing, which reports it.
        aggregation::partial_result state = held.to_partial();
        one->push_value(state, zdr::null_timespec, 0);
        zdr_query_cell_t cell = none_cell();
        fill_result_column(&cell, 1, 0, 1, *one, pool);
        return cell;
    }

    zdr_query_cell_t table_name()
    {
        if (table.empty()) return none_cell();
        if (name.uses == nullptr)
            name = pool.intern_counted(table.data(), table.size());
        else
            ++*name.uses;
        return typed_cell(code_of(result_type::string), pointer_word(name.data), table.size());
    }

    void write_row(std::uint32_t g, zdr_query_cell_t* out)
    {
        using kind = flat_cell_source::kind;
        for (std::size_t c = 0; c < sources.size(); ++c) {
            const flat_cell_source& s = sources[c];
            switch (s.from) {
            case kind::aggregation: out[c] = finished(g, c); break;
            case kind::key: out[c] = stored_cell(s.type, group_value(flat.keys()[g], s.index, s.type), pool); break;
            case kind::timestamp: out[c] = none_cell(); break;
            case kind::table: out[c] = table_name(); break;
            }
        }
    }
};

// Asks for the cells of a row ahead of their writing.
inline void prefetch_row(const zdr_query_cell_t* row, std::size_t columns) noexcept
{
    const auto first = reinterpret_cast<std::uintptr_t>(row);
    const std::uintptr_t end = first + columns * sizeof(zdr_query_cell_t);
    for (std::uintptr_t line = first & ~std::uintptr_t{63}; line < end; line += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(line), 1);
}

// The row of each group in key order, or nothing when `order` is not every
// group once.
std::optional<std::vector<std::uint32_t>> rows_of_groups(std::span<const std::uint32_t> order, std::size_t groups)
{
    constexpr std::uint32_t unplaced = std::numeric_limits<std::uint32_t>::max();
    if (order.size() != groups || groups >= unplaced) return std::nullopt;
    std::vector<std::uint32_t> row_of(groups, unplaced);
    for (std::size_t row = 0; row < order.size(); ++row) {
        const std::uint32_t g = order[row];
        if (g >= groups || row_of[g] != unplaced) return std::nullopt;
        row_of[g] = static_cast<std::uint32_t>(row);
    }
    return row_of;
}

} // namespace

std::optional<std::vector<flat_cell_source>> flat_cell_sources(const select_run& run, const std::string& table,
                                                               const aggregated_table_read& read,
                                                               std::size_t aggregations)
{
    if (!rows_stand_as_read(run)) return std::nullopt;
    const std::list<client_function>& outputs = *run.plan.outputs;
    const std::size_t count = outputs.size();
    std::vector<flat_cell_source> sources(count);
    std::vector<bool> placed(count, false);
    // Items of the table's name alone take their rows from the others.
    bool rows_of_groups = false;
    for (const client_function& item : outputs) {
        if (item.hidden || !item.output_position || *item.output_position >= count) return std::nullopt;
        const auto at = static_cast<std::size_t>(*item.output_position);
        if (placed[at]) return std::nullopt;
        placed[at] = true;
        const std::optional<flat_cell_source> source = item_source(item.expression, table, read, aggregations);
        if (!source) return std::nullopt;
        rows_of_groups = rows_of_groups || source->from != flat_cell_source::kind::table;
        sources[at] = *source;
    }
    if (!rows_of_groups) return std::nullopt;
    return sources;
}

template <typename Key>
bool file_flat_cells(select_run& run, const std::string& table, flat_groups<Key>& flat,
                     std::span<const std::uint32_t> order, const std::vector<flat_cell_source>& sources)
{
    const std::size_t columns = sources.size();
    for (const flat_cell_source& s : sources)
        if (s.from == flat_cell_source::kind::aggregation && s.index >= flat.aggregations()) return false;
    const std::optional<std::vector<std::uint32_t>> row_of = rows_of_groups(order, flat.size());
    if (!row_of) return false;
    if (columns != 0 && order.size() > std::numeric_limits<std::size_t>::max() / columns) throw std::bad_alloc{};
    query_result rows;
    zdr_query_cell_t* cells = rows.append_block(order.size() * columns);
    flat_cell_writer<Key> writer{flat, sources, table, rows.payloads, {}, {}};
    writer.general.resize(columns);
    // The groups in the table's own order, each row's cells written in
    // their place in key order: the states and keys are read as one stream
    // (the table is far larger than the caches, and a reach per group in
    // key order waits on memory each time), while the rows' writes wait on
    // nothing (the next ones asked for ahead).
    constexpr std::size_t ahead = 16;
    network::deadline_check deadline;
    try {
        for (std::size_t g = 0; g < order.size(); ++g) {
            deadline.step();
            if (g + ahead < order.size()) prefetch_row(cells + std::size_t{(*row_of)[g + ahead]} * columns, columns);
            writer.write_row(static_cast<std::uint32_t>(g), cells + std::size_t{(*row_of)[g]} * columns);
        }
    } catch (const api_exception& e) {
        // Of the states that cannot be finished the general filing reports
        // the first in key order, as it always has.
        if (e.code() == zdr_e_timeout) throw;
        return false;
    }
    rows.reserve_rows(order.size());
    for (std::size_t row = 0; row < order.size(); ++row) rows.append_row(cells + row * columns);
    *run.rows = std::move(rows);
    return true;
}

template bool file_flat_cells(select_run&, const std::string&, flat_groups<zdr::timespec>&,
                              std::span<const std::uint32_t>, const std::vector<flat_cell_source>&);
template bool file_flat_cells(select_run&, const std::string&, flat_groups<string_group_key>&,
                              std::span<const std::uint32_t>, const std::vector<flat_cell_source>&);
template bool file_flat_cells(select_run&, const std::string&, flat_groups<double_group_key>&,
                              std::span<const std::uint32_t>, const std::vector<flat_cell_source>&);
template bool file_flat_cells(select_run&, const std::string&, flat_groups<int64_group_key>&,
                              std::span<const std::uint32_t>, const std::vector<flat_cell_source>&);
template bool file_flat_cells(select_run&, const std::string&, flat_groups<timestamp_group_key>&,
                              std::span<const std::uint32_t>, const std::vector<flat_cell_source>&);
template bool file_flat_cells(select_run&, const std::string&, flat_groups<packed_group_key_ref>&,
                              std::span<const std::uint32_t>, const std::vector<flat_cell_source>&);

} // namespace zdr::query::aggregated_read_detail
