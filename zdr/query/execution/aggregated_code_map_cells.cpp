// GROUP BY a time bucket and one symbol column filed from the maps keyed by
// the symbols' codes: rows in each bucket's text order, each code's text
// pooled once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zdr/aggregation/merge/group_maps_code_keys.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/execution/aggregated_finish_cell_writer.hpp"
#include "zdr/query/execution/aggregated_finish_cells.hpp"

namespace zdr::query::aggregated_read_detail {

using namespace cell_writing;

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

// rows_in_text_order in slices of whole buckets, as jobs of the cluster's
// threads where the map is large: a slice's rows follow the slice before.
code_key_rows rows_in_text_order(select_run& run, const int64_group_map& lead, const code_key_texts& texts)
{
    constexpr std::size_t slice_groups = 32768;
    constexpr std::size_t most_slices = 4;
    const std::size_t groups = lead.size();
    const std::size_t slices = std::min(groups / slice_groups, most_slices);
    if (slices < 2) return query::rows_in_text_order(lead, texts);
    std::vector<std::size_t> bounds(slices + 1, groups);
    bounds[0] = 0;
    for (std::size_t s = 1; s < slices; ++s)
        bounds[s] = bucket_start(lead, std::max(bounds[s - 1], groups / slices * s));
    std::vector<code_key_rows> parts(slices);
    run.cluster.run_jobs(
        slices, [&](std::size_t s) { parts[s] = query::rows_in_text_order(lead, texts, bounds[s], bounds[s + 1]); });
    code_key_rows& rows = parts.front();
    std::size_t total = 0;
    for (const code_key_rows& part : parts) total += part.entries.size();
    rows.entries.reserve(total);
    rows.codes.reserve(total);
    for (std::size_t s = 1; s < slices; ++s) {
        rows.entries.insert(rows.entries.end(), parts[s].entries.begin(), parts[s].entries.end());
        rows.codes.insert(rows.codes.end(), parts[s].codes.begin(), parts[s].codes.end());
    }
    return std::move(rows);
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
    const code_key_rows order = rows_in_text_order(run, *lead, texts);
    const std::size_t groups = order.entries.size();
    if (columns != 0 && groups > std::numeric_limits<std::size_t>::max() / columns) throw std::bad_alloc{};
    query_result rows;
    zdr_query_cell_t* cells = rows.append_block(groups * columns);
    const table_name_cells name = pooled_table_name(rows, sources, table, groups);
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
    return write_map_rows(run, table, sources, rows, cells, groups, name, write_rows);
}

} // namespace zdr::query::aggregated_read_detail
