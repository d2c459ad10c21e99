// The merged flat table of a GROUP BY filed straight as the result's cells:
// when the select list shows nothing but the table's aggregations, GROUP BY
// columns, "$timestamp" and "$table", each group's row of cells is its
// states finished and its key's values, written in one pass over the key
// order, with no result column in between. The cells are those the result
// assembly would make of the columns the flat filing gives (the same types,
// null rule, pooled texts and use counts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zdr/aggregation/state/aggregation_records.hpp"
#include "zdr/query/aggregated_reads.hpp"
#include "zdr/query/execution/select_run.hpp"

namespace zdr::query::aggregated_read_detail {

// Where one result column's cells come from.
struct flat_cell_source {
    enum class kind : std::uint8_t {
        aggregation, // the finished state of aggregation `index`
        key,         // GROUP BY column `index` of the group's key
        timestamp,   // the row's time: its bucket's start, else the null timestamp
        table,       // the table's name
    };
    kind from = kind::timestamp;
    std::size_t index = 0;
    // The type of the column the flat filing would give.
    std::int32_t type = 0;
    aggregation::finalize_step step = aggregation::finalize_step::none;
    std::uint8_t aggregation_kind = 0;
};

// The source of each result column (in output order) when the statement's
// rows are the flat table's groups as they stand: one table's, no stage
// after the read that changes or adds rows, UTC, every item shown and one
// of the columns the flat filing gives (at least one not the table's
// name). Nothing otherwise, or when the run takes no rows as cells.
// `aggregations` counts the leading results the table holds states of.
[[nodiscard]] std::optional<std::vector<flat_cell_source>> flat_cell_sources(const select_run& run,
                                                                             const std::string& table,
                                                                             const aggregated_table_read& read,
                                                                             std::size_t aggregations);

// The groups of `parts` (no two hold one key) in key order as the result's
// rows, each in the columns `sources` lists, put in `run.rows`. A state the
// commonest kinds do not finish in place is finished as the column would
// finish it. The parts are sorted and written as jobs of the cluster's
// threads where no cell needs the result's payload pool, else on the
// calling thread; once the rows are written the parts are emptied. False,
// with `run.rows` and the parts' keys and states left as they were, when a
// state cannot be finished: the general filing then files the groups (and
// reports the state). Past the call's deadline it throws the time-out.
template <typename Key>
bool file_flat_cells(select_run& run, const std::string& table, std::span<aggregation::flat_groups<Key>> parts,
                     const std::vector<flat_cell_source>& sources);

// The same for the sorted maps of a table's aggregations: each map's groups
// filed at the rows of `keys`, the union of their keys in key order (the
// empty state where a map lacks a key), or with no keys given at the rows
// of the first map's keys, which every map holds in the same places (false
// when one does not); each row at its bucket's start when `timed`. The rows
// are written in ranges as jobs of the cluster's threads where no cell
// needs the result's payload pool (the key columns' texts are pooled on the
// calling thread first), else on the calling thread; the maps are left as
// they were. False, with `run.rows` untouched, when a state cannot be
// finished: the general filing then files the groups.
template <typename Map>
bool file_map_cells(select_run& run, const std::string& table, const aggregated_table_read& read,
                    const std::vector<typename Map::key_type>* keys, bool timed,
                    const std::vector<flat_cell_source>& sources);

// The same for a table whose int64 maps are keyed by symbol codes
// (read.key_codes not null): the rows of the first map's keys listed in
// the order of their texts (rows_in_text_order), which every other map
// holds in the same places, each key column's cells pooled once per code.
// False, with `run.rows` untouched, where the maps' keys differ or a state
// cannot be finished: the caller then rewrites the keys as texts and files
// them on the general road.
bool file_code_map_cells(select_run& run, const std::string& table, const aggregated_table_read& read, bool timed,
                         const std::vector<flat_cell_source>& sources);

} // namespace zdr::query::aggregated_read_detail
