#include "zdr/query/execution/aggregated_finish_cells.hpp"

#include "zdr/query/execution/aggregated_finish_cell_writer.hpp"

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

using namespace cell_writing;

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
    const table_name_cells name = pooled_table_name(rows, sources, table, groups);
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
    if (!write_cells(run, together, parts.size(), sources, table, rows.payloads, name.name.data, write_part))
        return false;
    count_name_uses(name, groups);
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
    const table_name_cells name = pooled_table_name(rows, sources, table, groups);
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
    return write_map_rows(run, table, sources, rows, cells, groups, name, write_rows);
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
