#include "zdr/query/execution/aggregated_finish_cells.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>

#include "zdr/aggregation/merge/group_maps_code_keys.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/common/background_release.hpp"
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

// Thrown by a writer beside others that meets a cell needing the result's
// payload pool: the rows are then written on one thread.
struct needs_one_thread {};

// Whether a column's cells are written without the result's payload pool:
// scalar values, the null timestamp, and the table's name (pooled once
// before the rows).
bool written_without_pool(const flat_cell_source& s)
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

// The pieces of file_flat_cells.
namespace flat_cells_detail {

// The groups of all parts, or none where a cell reads an aggregation a part
// does not hold.
template <typename Key>
std::optional<std::size_t> group_count(std::span<aggregation::flat_groups<Key>> parts,
                                       const std::vector<flat_cell_source>& sources)
{
    using kind = flat_cell_source::kind;
    const std::size_t columns = sources.size();
    std::size_t groups = 0;
    for (const aggregation::flat_groups<Key>& part : parts) {
        for (const flat_cell_source& s : sources)
            if (s.from == kind::aggregation && s.index >= part.aggregations()) return std::nullopt;
        groups += part.size();
    }
    if (columns != 0 && groups > std::numeric_limits<std::size_t>::max() / columns) throw std::bad_alloc{};
    return groups;
}

// The parts are done with: their states given back off this thread
// (background_release.hpp), the call answering meanwhile.
template <typename Key>
void release_parts(std::span<aggregation::flat_groups<Key>> parts, std::size_t cells)
{
    std::vector<aggregation::flat_groups<Key>> done;
    done.reserve(parts.size());
    for (aggregation::flat_groups<Key>& part : parts) {
        done.push_back(std::move(part));
        part = aggregation::flat_groups<Key>{done.back().aggregations()};
    }
    release_in_background(std::move(done), cells);
}

} // namespace flat_cells_detail

template <typename Key>
bool file_flat_cells(select_run& run, const std::string& table, std::span<aggregation::flat_groups<Key>> parts,
                     const std::vector<flat_cell_source>& sources)
{
    using kind = flat_cell_source::kind;
    const std::size_t columns = sources.size();
    const std::optional<std::size_t> counted = flat_cells_detail::group_count(parts, sources);
    if (!counted) return false;
    const std::size_t groups = *counted;
    const auto run_jobs = [&run](std::size_t count, const std::function<void(std::size_t)>& job) {
        run.cluster.run_jobs(count, job);
    };
    const std::vector<std::vector<std::uint32_t>> row_of = aggregation::flat_groups<Key>::key_rows(parts, run_jobs);
    query_result rows;
    zdr_query_cell_t* cells = rows.append_block(groups * columns);
    const auto name_cells = static_cast<std::size_t>(
        std::count_if(sources.begin(), sources.end(), [](const flat_cell_source& s) { return s.from == kind::table; }));
    payload_pool::interned name{};
    if (name_cells != 0 && groups != 0 && !table.empty())
        name = rows.payloads.intern_counted(table.data(), table.size());
    // Each part's groups in the part's own order, each row's cells written
    // in their place in key order: the states and keys are read as one
    // stream (the table is far larger than the caches, and a reach per
    // group in key order waits on memory each time), while the rows'
    // writes wait on nothing (the next ones asked for ahead).
    const auto no_key_cell = [](std::size_t) -> const zdr_query_cell_t* { return nullptr; };
    const auto write_part = [&](group_cell_writer& writer, std::size_t p) {
        constexpr std::size_t ahead = 16;
        const std::vector<std::uint32_t>& at = row_of[p];
        const aggregation::flat_groups<Key>& part = parts[p];
        network::deadline_check deadline;
        for (std::size_t g = 0; g < at.size(); ++g) {
            deadline.step();
            if (g + ahead < at.size()) prefetch_row(cells + std::size_t{at[g + ahead]} * columns, columns);
            const auto group = static_cast<std::uint32_t>(g);
            const auto state_of = [&](std::size_t a) -> const aggregation::group_state& {
                return part.state(group, a);
            };
            writer.write_row(part.keys()[g], zdr::null_timespec, state_of, no_key_cell,
                             cells + std::size_t{at[g]} * columns);
        }
    };
    // Where no cell needs the pool, the parts are written at once.
    const bool together = std::all_of(sources.begin(), sources.end(), written_without_pool);
    if (!write_cells(run, together, parts.size(), sources, table, rows.payloads, name.data, write_part)) return false;
    // One use of the name a cell.
    if (name.uses != nullptr) *name.uses += groups * name_cells - 1;
    flat_cells_detail::release_parts(parts, groups * columns);
    rows.reserve_rows(groups);
    for (std::size_t row = 0; row < groups; ++row) rows.append_row(cells + row * columns);
    *run.rows = std::move(rows);
    return true;
}

// The pieces of file_map_cells (named: its jobs capture them).
namespace map_cells_detail {

// Per aggregation, the entry of its map that holds each row's key, or
// no_entry: none when the map holds the keys themselves, in their order.
constexpr std::uint32_t no_entry = std::numeric_limits<std::uint32_t>::max();

template <typename Map>
std::vector<std::uint32_t> entries_of_rows(const Map& map, const std::vector<typename Map::key_type>& keys)
{
    std::vector<std::uint32_t> entries;
    if (holds_keys(map, keys)) return entries;
    entries.assign(keys.size(), no_entry);
    // Both ascend: one walk.
    const typename Map::key_compare less;
    auto next = map.begin();
    network::deadline_check deadline;
    for (std::size_t row = 0; row < keys.size(); ++row) {
        deadline.step();
        while (next != map.end() && less(next->first, keys[row])) ++next;
        if (next != map.end() && !less(keys[row], next->first))
            entries[row] = static_cast<std::uint32_t>(next - map.begin());
    }
    return entries;
}

// The cells of the key columns whose values are pooled bytes, made on this
// thread before the rows are written (the pool is not shared between
// threads): one search of the pool per distinct key bytes, as the columns'
// filing pools them, then one more use for every other row.
template <typename KeyOf>
std::vector<std::vector<zdr_query_cell_t>> pooled_key_cells(const std::vector<flat_cell_source>& sources,
                                                            std::size_t rows, const KeyOf& key_of, payload_pool& pool)
{
    std::vector<std::vector<zdr_query_cell_t>> made(sources.size());
    network::deadline_check deadline;
    for (std::size_t c = 0; c < sources.size(); ++c) {
        const flat_cell_source& s = sources[c];
        if (s.from != flat_cell_source::kind::key || written_without_pool(s)) continue;
        std::vector<zdr_query_cell_t>& cells = made[c];
        cells.reserve(rows);
        const bool bytes = storage_index_of(s.type) == handle_storage;
        boost::unordered_flat_map<std::pair<std::uint64_t, std::uint64_t>, payload_pool::interned> seen;
        for (std::size_t row = 0; row < rows; ++row) {
            deadline.step();
            const value_cell value = group_value(key_of(row), s.index, s.type);
            const auto size = static_cast<std::size_t>(value.second);
            if (!bytes || value.is_null() || size == 0) {
                cells.push_back(appended_cell(s.type, value, pool));
                continue;
            }
            auto [at, fresh] = seen.try_emplace({value.first, value.second});
            if (fresh)
                at->second =
                    pool.intern_counted(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(value.first)), size);
            else
                ++*at->second.uses;
            cells.push_back(typed_cell(s.type, pointer_word(at->second.data), size));
        }
    }
    return made;
}

// Thrown by a writer of rows led by one map's keys that meets another map
// whose key differs there.
struct keys_differ {};

// The rows of a table's maps: each row's key and each aggregation's state
// there (the empty state where its map lacks the key). Rows are the keys
// given, or without them the first map's keys, which every other map must
// hold in the same places (checked as the states are read: keys_differ).
template <typename Map>
class map_rows {
public:
    using Key = typename Map::key_type;

    map_rows(const aggregated_table_read& read, const std::vector<Key>* keys)
        : keys_{keys}, maps_(read.results.size(), nullptr), entries_(read.results.size())
    {
        for (std::size_t a = 0; a < maps_.size(); ++a) {
            maps_[a] = std::get_if<Map>(&read.results[a].groups);
            if (lead_ == nullptr) lead_ = maps_[a];
            if (keys != nullptr && maps_[a] != nullptr) entries_[a] = entries_of_rows(*maps_[a], *keys);
        }
    }
    // Whether the maps can stand for the rows as asked.
    [[nodiscard]] bool usable() const noexcept
    {
        if (keys_ != nullptr) return true;
        if (lead_ == nullptr) return false;
        return std::all_of(maps_.begin(), maps_.end(),
                           [&](const Map* m) { return m == nullptr || m->size() == lead_->size(); });
    }
    [[nodiscard]] std::size_t aggregations() const noexcept { return maps_.size(); }
    [[nodiscard]] std::size_t size() const noexcept { return keys_ != nullptr ? keys_->size() : lead_->size(); }
    [[nodiscard]] const Key& key(std::size_t row) const noexcept
    {
        return keys_ != nullptr ? (*keys_)[row] : lead_->groups()[row].first;
    }
    [[nodiscard]] const aggregation::group_state& state(std::size_t a, std::size_t row, const Key& key) const
    {
        static const aggregation::group_state no_state{};
        if (maps_[a] == nullptr) return no_state;
        if (entries_[a].empty()) {
            const auto& entry = maps_[a]->groups()[row];
            // Its key lies beside the state: checked as it is read.
            if (keys_ == nullptr && !same_key(entry.first, key)) throw keys_differ{};
            return entry.second;
        }
        const std::uint32_t e = entries_[a][row];
        return e == no_entry ? no_state : maps_[a]->groups()[e].second;
    }

private:
    const std::vector<Key>* keys_;
    std::vector<const Map*> maps_;
    // Per aggregation with the keys given, the entry of each row (none: the
    // map's entries are the rows).
    std::vector<std::vector<std::uint32_t>> entries_;
    const Map* lead_ = nullptr;
};

} // namespace map_cells_detail

template <typename Map>
bool file_map_cells(select_run& run, const std::string& table, const aggregated_table_read& read,
                    const std::vector<typename Map::key_type>* keys, bool timed,
                    const std::vector<flat_cell_source>& sources)
{
    using namespace map_cells_detail;
    using kind = flat_cell_source::kind;
    using Key = typename Map::key_type;
    const std::size_t columns = sources.size();
    const map_rows<Map> maps{read, keys};
    if (!maps.usable()) return false;
    for (const flat_cell_source& s : sources)
        if (s.from == kind::aggregation && s.index >= maps.aggregations()) return false;
    const std::size_t groups = maps.size();
    const auto key_of = [&](std::size_t row) -> const Key& { return maps.key(row); };
    if (columns != 0 && groups > std::numeric_limits<std::size_t>::max() / columns) throw std::bad_alloc{};
    query_result rows;
    zdr_query_cell_t* cells = rows.append_block(groups * columns);
    const auto name_cells = static_cast<std::size_t>(
        std::count_if(sources.begin(), sources.end(), [](const flat_cell_source& s) { return s.from == kind::table; }));
    payload_pool::interned name{};
    if (name_cells != 0 && groups != 0 && !table.empty())
        name = rows.payloads.intern_counted(table.data(), table.size());
    const std::vector<std::vector<zdr_query_cell_t>> key_cells =
        pooled_key_cells(sources, groups, key_of, rows.payloads);
    // Rows [begin, end) in key order, the rows' cells side by side.
    const auto write_rows = [&](group_cell_writer& writer, std::size_t begin, std::size_t end) {
        network::deadline_check deadline;
        for (std::size_t row = begin; row < end; ++row) {
            deadline.step();
            const Key& key = maps.key(row);
            const auto state_of = [&](std::size_t a) -> const aggregation::group_state& {
                return maps.state(a, row, key);
            };
            const auto key_cell = [&](std::size_t c) -> const zdr_query_cell_t* {
                return key_cells[c].empty() ? nullptr : &key_cells[c][row];
            };
            writer.write_row(key, timed ? bucket_of(key) : zdr::null_timespec, state_of, key_cell,
                             cells + row * columns);
        }
    };
    // Rows in ranges written at once where no cell left needs the pool.
    constexpr std::size_t range_rows = 8192;
    const std::size_t ranges = (groups + range_rows - 1) / range_rows;
    const auto pooled_here = [](const flat_cell_source& s) { return s.from == kind::key || written_without_pool(s); };
    const bool together = std::all_of(sources.begin(), sources.end(), pooled_here);
    const auto write_range = [&](group_cell_writer& writer, std::size_t r) {
        write_rows(writer, r * range_rows, std::min(groups, (r + 1) * range_rows));
    };
    try {
        if (!write_cells(run, together, ranges, sources, table, rows.payloads, name.data, write_range)) return false;
    } catch (const keys_differ&) {
        return false;
    }
    if (name.uses != nullptr) *name.uses += groups * name_cells - 1;
    rows.reserve_rows(groups);
    for (std::size_t row = 0; row < groups; ++row) rows.append_row(cells + row * columns);
    *run.rows = std::move(rows);
    return true;
}

namespace map_cells_detail {

// Per key column whose cells need the pool, the cell of each code's text
// (none for a column without), pooled on this thread in the order of the
// rows' first use of each code, then one more use for every other row:
// as pooled_key_cells pools the texts row by row.
std::vector<std::vector<zdr_query_cell_t>> pooled_code_cells(const std::vector<flat_cell_source>& sources,
                                                             const code_key_texts& texts,
                                                             const std::vector<std::uint32_t>& row_codes,
                                                             payload_pool& pool)
{
    std::vector<std::vector<zdr_query_cell_t>> made(sources.size());
    network::deadline_check deadline;
    for (std::size_t c = 0; c < sources.size(); ++c) {
        const flat_cell_source& s = sources[c];
        if (s.from != flat_cell_source::kind::key || written_without_pool(s)) continue;
        std::vector<zdr_query_cell_t>& cells = made[c];
        cells.assign(texts.size(), none_cell());
        std::vector<std::uint64_t*> uses(texts.size(), nullptr);
        std::vector<std::uint8_t> done(texts.size(), 0);
        const bool bytes = storage_index_of(s.type) == handle_storage;
        for (const std::uint32_t code : row_codes) {
            deadline.step();
            if (done[code] != 0) {
                if (uses[code] != nullptr) ++*uses[code];
                continue;
            }
            done[code] = 1;
            const code_key_texts::code_text& t = texts[code];
            const auto size = static_cast<std::size_t>(t.end - t.begin);
            const value_cell value = value_cell::of_bytes(t.begin, size, s.type);
            if (!bytes || value.is_null() || size == 0) {
                cells[code] = appended_cell(s.type, value, pool);
                continue;
            }
            const payload_pool::interned copy = pool.intern_counted(t.begin, size);
            uses[code] = copy.uses;
            cells[code] = typed_cell(s.type, pointer_word(copy.data), size);
        }
    }
    return made;
}

} // namespace map_cells_detail

bool file_code_map_cells(select_run& run, const std::string& table, const aggregated_table_read& read, bool timed,
                         const std::vector<flat_cell_source>& sources)
{
    using namespace map_cells_detail;
    using kind = flat_cell_source::kind;
    if (read.key_codes == nullptr) return false;
    const code_key_texts& texts = *read.key_codes;
    const std::size_t columns = sources.size();
    std::vector<const int64_group_map*> maps(read.results.size(), nullptr);
    const int64_group_map* lead = nullptr;
    for (std::size_t a = 0; a < maps.size(); ++a) {
        maps[a] = std::get_if<int64_group_map>(&read.results[a].groups);
        if (lead == nullptr) lead = maps[a];
    }
    if (lead == nullptr) return false;
    for (const int64_group_map* m : maps)
        if (m != nullptr && m->size() != lead->size()) return false;
    for (const flat_cell_source& s : sources)
        if (s.from == kind::aggregation && s.index >= maps.size()) return false;
    const code_key_rows order = rows_in_text_order(*lead, texts);
    const std::size_t groups = order.entries.size();
    if (columns != 0 && groups > std::numeric_limits<std::size_t>::max() / columns) throw std::bad_alloc{};
    query_result rows;
    zdr_query_cell_t* cells = rows.append_block(groups * columns);
    const auto name_cells = static_cast<std::size_t>(
        std::count_if(sources.begin(), sources.end(), [](const flat_cell_source& s) { return s.from == kind::table; }));
    payload_pool::interned name{};
    if (name_cells != 0 && groups != 0 && !table.empty())
        name = rows.payloads.intern_counted(table.data(), table.size());
    const std::vector<std::vector<zdr_query_cell_t>> key_cells =
        pooled_code_cells(sources, texts, order.codes, rows.payloads);
    const auto write_rows = [&](group_cell_writer& writer, std::size_t begin, std::size_t end) {
        static const aggregation::group_state no_state{};
        network::deadline_check deadline;
        const auto& lead_groups = lead->groups();
        // The rows walk each bucket's groups out of their place in the maps
        // (text order, not code order): each row's groups are asked for
        // ahead, in every map, or each waits on memory.
        constexpr std::size_t ahead = 16;
        for (std::size_t row = begin; row < end; ++row) {
            deadline.step();
            if (row + ahead < end) {
                const std::uint32_t next = order.entries[row + ahead];
                for (const int64_group_map* m : maps)
                    if (m != nullptr) prefetch_entry(&m->groups()[next]);
                prefetch_row(cells + (row + ahead) * columns, columns);
            }
            const std::uint32_t entry = order.entries[row];
            const int64_group_key& key = lead_groups[entry].first;
            const auto state_of = [&](std::size_t a) -> const aggregation::group_state& {
                if (maps[a] == nullptr) return no_state;
                const auto& held = maps[a]->groups()[entry];
                // Its key lies beside the state: checked as it is read.
                if (!same_key(held.first, key)) throw keys_differ{};
                return held.second;
            };
            const std::uint32_t code = order.codes[row];
            const auto key_cell = [&](std::size_t c) -> const zdr_query_cell_t* {
                return key_cells[c].empty() ? nullptr : &key_cells[c][code];
            };
            writer.write_row(key, timed ? key.bucket : zdr::null_timespec, state_of, key_cell, cells + row * columns);
        }
    };
    constexpr std::size_t range_rows = 8192;
    const std::size_t ranges = (groups + range_rows - 1) / range_rows;
    const auto pooled_here = [](const flat_cell_source& s) { return s.from == kind::key || written_without_pool(s); };
    const bool together = std::all_of(sources.begin(), sources.end(), pooled_here);
    const auto write_range = [&](group_cell_writer& writer, std::size_t r) {
        write_rows(writer, r * range_rows, std::min(groups, (r + 1) * range_rows));
    };
    try {
        if (!write_cells(run, together, ranges, sources, table, rows.payloads, name.data, write_range)) return false;
    } catch (const keys_differ&) {
        return false;
    }
    if (name.uses != nullptr) *name.uses += groups * name_cells - 1;
    rows.reserve_rows(groups);
    for (std::size_t row = 0; row < groups; ++row) rows.append_row(cells + row * columns);
    *run.rows = std::move(rows);
    return true;
}

template bool file_map_cells<bucket_group_map>(select_run&, const std::string&, const aggregated_table_read&,
                                               const std::vector<zdr::timespec>*, bool,
                                               const std::vector<flat_cell_source>&);
template bool file_map_cells<string_group_map>(select_run&, const std::string&, const aggregated_table_read&,
                                               const std::vector<string_group_key>*, bool,
                                               const std::vector<flat_cell_source>&);
template bool file_map_cells<double_group_map>(select_run&, const std::string&, const aggregated_table_read&,
                                               const std::vector<double_group_key>*, bool,
                                               const std::vector<flat_cell_source>&);
template bool file_map_cells<int64_group_map>(select_run&, const std::string&, const aggregated_table_read&,
                                              const std::vector<int64_group_key>*, bool,
                                              const std::vector<flat_cell_source>&);
template bool file_map_cells<timestamp_group_map>(select_run&, const std::string&, const aggregated_table_read&,
                                                  const std::vector<timestamp_group_key>*, bool,
                                                  const std::vector<flat_cell_source>&);
template bool file_map_cells<packed_group_map>(select_run&, const std::string&, const aggregated_table_read&,
                                               const std::vector<packed_group_key_ref>*, bool,
                                               const std::vector<flat_cell_source>&);

template bool file_flat_cells(select_run&, const std::string&, std::span<aggregation::flat_groups<zdr::timespec>>,
                              const std::vector<flat_cell_source>&);
template bool file_flat_cells(select_run&, const std::string&, std::span<aggregation::flat_groups<string_group_key>>,
                              const std::vector<flat_cell_source>&);
template bool file_flat_cells(select_run&, const std::string&, std::span<aggregation::flat_groups<double_group_key>>,
                              const std::vector<flat_cell_source>&);
template bool file_flat_cells(select_run&, const std::string&, std::span<aggregation::flat_groups<int64_group_key>>,
                              const std::vector<flat_cell_source>&);
template bool file_flat_cells(select_run&, const std::string&, std::span<aggregation::flat_groups<timestamp_group_key>>,
                              const std::vector<flat_cell_source>&);
template bool file_flat_cells(select_run&, const std::string&,
                              std::span<aggregation::flat_groups<packed_group_key_ref>>,
                              const std::vector<flat_cell_source>&);

} // namespace zdr::query::aggregated_read_detail
