// Aggregates the nodes compute: for every table of a SELECT, each node folds
// the rows it holds into one partial aggregation state per aggregated column
// and group (a time bucket, with the values of the GROUP BY columns), and the
// client merges the nodes' states key by key. Asked of the cluster through
// the query port (cluster_operations.hpp); the work is done by
// zdr/query/distributed/aggregated_select.hpp.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zdr/aggregation/merge/flat_groups.hpp"
#include "zdr/aggregation/merge/group_maps.hpp"
#include "zdr/aggregation/merge/group_maps_code_keys.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/query/analysis_context.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/expression/sub_select.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/ranges.hpp"

namespace zdr::query {

// The merged groups of one aggregated column of one table.
struct merged_aggregate {
    aggregated_column_key key;
    // The input column's table type (0 double, 1 blob, 2 int64, 3 timestamp,
    // 4 string, 5 symbol); 3 for "$timestamp".
    std::int8_t column_type = 3;
    // The symbol table of a symbol column (its states carry codes).
    std::string symbol_table;
    query::group_map_variant groups;
};

// The ways a table's merged groups reach the result columns, named once.
// The statement allows the second (aggregated_read::filing: the stage that
// files the columns knows what reads them); the read takes it for a table
// whose groups it merges flat and whose keys and states hold no symbol
// codes, and the first for every other table.
enum class group_filing : std::uint8_t {
    // Sorted group maps per aggregation (aggregated_table_read::results),
    // filed with each row's partial state kept behind its value: time
    // buckets, symbol columns (keys and states decoded to texts), the
    // groups of several tables merged into one set, and the statements
    // whose expressions read the states (quantiles, digests without a
    // value, the time of a chosen row).
    group_maps,
    // The merged flat table itself (aggregated_table_read::flat), filed in
    // key order as finished values alone: GROUP BY columns without time
    // buckets, one table, no symbol column, every aggregation finished to
    // its value.
    flat_values,
};

// One GROUP BY column of a table as the nodes key their groups with it.
struct grouping_column {
    std::string name;
    std::int8_t type = -1;    // table column type
    std::uint64_t index = 0;  // the column's declared index
    std::string symbol_table; // a symbol column's table: its keys are codes
};

struct aggregated_table_read {
    // In.
    named_id table;
    // The aggregations asked of this table, each once: the kind and the
    // table's column (or "$timestamp").
    std::vector<aggregated_column_key> aggregations;
    // The table's columns as the statement listed them when it was analysed
    // (it must outlive the read); null: the table's node is asked for them.
    const table_columns* described = nullptr;
    // The GROUP BY columns of this table, in GROUP BY order.
    std::vector<std::string> grouping;
    // What the nodes filter on (the condition projected onto the table).
    conditional_expression where{true};
    // Half-open [begin, end) ranges; empty: the whole time line.
    std::vector<time::time_range> ranges;

    // Out, on success: the rows the nodes read, the columns the groups are
    // keyed by (in GROUP BY order, resolved against the table), the group
    // map kind every aggregation's groups have (0 time buckets only, 1
    // string, 2 double, 3 int64, 4 timestamp, 5 several values packed), and
    // one entry per aggregation asked of a column the table has, in order
    // (an aggregation no node had a value for has no groups).
    std::uint64_t point_count = 0;
    std::vector<grouping_column> keys;
    std::uint8_t group_kind = 0;
    std::vector<merged_aggregate> results;
    // With group_filing::flat_values: every aggregation's groups, in the
    // order of `results` (whose maps are then empty), as the parts of the
    // merge (no two hold one key); else null.
    std::shared_ptr<aggregation::flat_parts_variant> flat;
    // Own the bytes that string and packed group keys point at: those the
    // client made, and those of each node's reply.
    std::deque<std::string> key_storage;
    std::vector<std::shared_ptr<const std::deque<std::string>>> reply_key_storage;
    // Where the read keeps the codes of a single symbol GROUP BY column
    // (aggregated_read::keeps_key_codes): the texts of the codes that key
    // the int64 maps of `results`, whose kind `group_kind` then still says;
    // the filing lists them in text order, or rewrites them as text keys
    // (place_key_code_texts). Null when the keys are what they stand for.
    std::shared_ptr<const code_key_texts> key_codes;
};

struct aggregated_read {
    // The length of the time buckets; zero: no time grouping (one bucket).
    zdr::time::duration bucket;
    // The buckets' grid origin, nanoseconds since the epoch.
    std::int64_t origin_ns = 0;
    // RESTRICT TO, `none` without it.
    statement_restriction restriction;
    // HAVING (true without it): the nodes drop their groups by it where they
    // hold whole groups (monotone_condition.hpp); the client applies it
    // exactly after the merge all the same.
    conditional_expression having{true};
    // The groups of every table are merged into one set on the client.
    bool merges_tables = false;
    // How the merged groups may be handed to the filing.
    group_filing filing = group_filing::group_maps;
    // A table's groups keyed by one symbol column may stay keyed by its
    // codes, with their texts beside them (aggregated_table_read::key_codes):
    // set by a reader that files them itself.
    bool keeps_key_codes = false;
    std::vector<aggregated_table_read> tables;
};

} // namespace zdr::query
