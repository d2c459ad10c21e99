// The pieces that write a GROUP BY's groups straight as result cells, shared
// by the filings of flat tables, of group maps and of maps keyed by symbol
// codes (aggregated_finish_cells.cpp, aggregated_code_map_cells.cpp).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/evaluation/expression/row_blocks.hpp"
#include "zdr/query/execution/aggregated_finish.hpp"
#include "zdr/query/execution/aggregated_finish_cells.hpp"
#include "zdr/query/execution/aggregated_read_stage_keys.hpp"
#include "zdr/query/result/result_cells.hpp"
#include "zdr/query_results/column/result_rules.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query::aggregated_read_detail::cell_writing {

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

// Thrown by a writer beside others that meets a cell needing the result's
// payload pool: the rows are then written on one thread.
struct needs_one_thread {};

// Whether a column's cells are written without the result's payload pool:
// scalar values, the null timestamp, and the table's name (pooled once
// before the rows).
inline bool written_without_pool(const flat_cell_source& s)
{
    using kind = flat_cell_source::kind;
    if (s.from == kind::timestamp || s.from == kind::table) return true;
    const std::size_t storage = storage_index_of(s.type);
    return storage == int64_storage || storage == double_storage;
}

// The cells of groups, written row by row: a group's key, its time and its
// state of each aggregation (`state_of(index)`) as the sources list them.
struct group_cell_writer {
    const std::vector<flat_cell_source>& sources;
    const std::string& table;
    payload_pool& pool;
    // The table's name as pooled, or null for none.
    const void* name = nullptr;
    // Whether other writers run at once: a cell that needs the pool then
    // throws needs_one_thread.
    bool beside_others = false;
    // Per column, the one-row column a state not finished in place is
    // finished through (made when first needed).
    std::vector<std::unique_ptr<timestamped_column>> general = {};

    zdr_query_cell_t finished(const aggregation::group_state& held, std::size_t column)
    {
        const flat_cell_source& s = sources[column];
        value_cell value;
        if (finished_in_place(held, s.step, value)) {
            if (beside_others && !written_without_pool(s)) throw needs_one_thread{};
            return stored_cell(s.type, value, pool);
        }
        if (beside_others) throw needs_one_thread{};
        if (general.size() != sources.size()) general.resize(sources.size());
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

    // `key_cell(c)` gives the cell of key column c where the caller made it
    // already (a null pointer: made here from the key).
    template <typename Key, typename StateOf, typename KeyCell>
    void write_row(const Key& key, const zdr::timespec& time, const StateOf& state_of, const KeyCell& key_cell,
                   zdr_query_cell_t* out)
    {
        using kind = flat_cell_source::kind;
        for (std::size_t c = 0; c < sources.size(); ++c) {
            const flat_cell_source& s = sources[c];
            switch (s.from) {
            case kind::aggregation: out[c] = finished(state_of(s.index), c); break;
            case kind::key:
                if (const zdr_query_cell_t* made = key_cell(c))
                    out[c] = *made;
                else
                    out[c] = stored_cell(s.type, group_value(key, s.index, s.type), pool);
                break;
            case kind::timestamp: out[c] = scalar_cell(s.type, time); break;
            case kind::table:
                out[c] = name == nullptr ? none_cell()
                                         : typed_cell(code_of(result_type::string), pointer_word(name), table.size());
                break;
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

// Asks for the cache lines of one map entry ahead of its reading.
template <typename Entry>
inline void prefetch_entry(const Entry* entry) noexcept
{
    const auto first = reinterpret_cast<std::uintptr_t>(entry);
    const std::uintptr_t end = first + sizeof(Entry);
    for (std::uintptr_t line = first & ~std::uintptr_t{63}; line < end; line += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(line), 0);
}

// The rows written as `jobs` jobs, write(writer, job): at once on the
// cluster's threads when `together`, else on this thread, and on this
// thread anew when a writer beside others meets a cell that needs the
// result's payload pool. False when a state cannot be finished (the general
// filing reports it); the time-out comes out.
template <typename Write>
bool write_cells(select_run& run, bool together, std::size_t jobs, const std::vector<flat_cell_source>& sources,
                 const std::string& table, payload_pool& pool, const void* name, const Write& write)
{
    try {
        if (together && jobs > 1) {
            try {
                run.cluster.run_jobs(jobs, [&](std::size_t j) {
                    group_cell_writer writer{sources, table, pool, name, true};
                    write(writer, j);
                });
                return true;
            } catch (const needs_one_thread&) {
                // A cell needing the pool: all rows anew, on this thread.
            }
        }
        group_cell_writer writer{sources, table, pool, name, false};
        for (std::size_t j = 0; j < jobs; ++j) write(writer, j);
        return true;
    } catch (const api_exception& e) {
        // Of the states that cannot be finished the general filing reports
        // the first in key order, as it always has.
        if (e.code() == zdr_e_timeout) throw;
        return false;
    }
}

// Thrown by a writer of rows led by one map's keys that meets another map
// whose key differs there.
struct keys_differ {};

// The table's name pooled once for the cells that show it, and how many
// columns do (none pooled without such a column, a group or a name).
struct table_name_cells {
    payload_pool::interned name{};
    std::size_t columns = 0;
};

inline table_name_cells pooled_table_name(query_result& rows, const std::vector<flat_cell_source>& sources,
                                          const std::string& table, std::size_t groups)
{
    table_name_cells made;
    made.columns =
        static_cast<std::size_t>(std::count_if(sources.begin(), sources.end(), [](const flat_cell_source& s) {
            return s.from == flat_cell_source::kind::table;
        }));
    if (made.columns != 0 && groups != 0 && !table.empty())
        made.name = rows.payloads.intern_counted(table.data(), table.size());
    return made;
}

// One use of the name a cell that shows it.
inline void count_name_uses(const table_name_cells& name, std::size_t groups) noexcept
{
    if (name.name.uses != nullptr) *name.name.uses += groups * name.columns - 1;
}

// The rows of a map's groups, `write_rows(writer, begin, end)`, written in
// ranges (at once where no cell but the keys' made ahead needs the pool)
// and made `run`'s result; false where the general filing must file them
// (a state not finished in place, maps whose keys differ).
template <typename WriteRows>
bool write_map_rows(select_run& run, const std::string& table, const std::vector<flat_cell_source>& sources,
                    query_result& rows, zdr_query_cell_t* cells, std::size_t groups, const table_name_cells& name,
                    const WriteRows& write_rows)
{
    constexpr std::size_t range_rows = 8192;
    const std::size_t columns = sources.size();
    const std::size_t ranges = (groups + range_rows - 1) / range_rows;
    const auto pooled_here = [](const flat_cell_source& s) {
        return s.from == flat_cell_source::kind::key || written_without_pool(s);
    };
    const bool together = std::all_of(sources.begin(), sources.end(), pooled_here);
    const auto write_range = [&](group_cell_writer& writer, std::size_t r) {
        write_rows(writer, r * range_rows, std::min(groups, (r + 1) * range_rows));
    };
    try {
        if (!write_cells(run, together, ranges, sources, table, rows.payloads, name.name.data, write_range))
            return false;
    } catch (const keys_differ&) {
        return false;
    }
    count_name_uses(name, groups);
    rows.reserve_rows(groups);
    for (std::size_t row = 0; row < groups; ++row) rows.append_row(cells + row * columns);
    *run.rows = std::move(rows);
    return true;
}

} // namespace zdr::query::aggregated_read_detail::cell_writing
