// What DELETE and UPDATE ask of every node of the ring for one table: erase
// the rows of its ranges (all of them, those the condition holds for, or
// those repeating an earlier row on key columns), or set columns of the rows
// the condition holds for. The port runs one change
// (cluster_operations::change_rows); its client adapter encodes the request
// once and sends a copy to every node (zdr/query/distributed/table_changes.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zdr/client/bodies/fields.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/table_listing.hpp"
#include "zdr/time/ranges.hpp"

namespace zdr::query {

enum class table_change_kind : std::uint8_t {
    erase_ranges,     // every row of the ranges
    erase_where,      // the rows the condition holds for
    erase_duplicates, // the rows repeating an earlier one on the key columns
    update,           // the assignments, on the rows the condition holds for
    erase_columns,    // the data of the columns numbered in `erased_columns`
};

struct table_change_assignment {
    std::uint64_t column = 0; // the column's number in its table
    conditional_expression value;
};

struct table_change {
    table_change_kind kind = table_change_kind::erase_ranges;
    named_id table;
    const table_columns* columns = nullptr; // the table's listed columns
    std::vector<zdr::time::time_range> ranges;
    const conditional_expression* condition = nullptr; // null: TRUE
    conditional_expression owned_condition{true};      // where `condition` may point
    const client::symbol_map* symbols = nullptr;
    std::vector<std::pair<std::uint64_t, std::string>> keys; // column number, name
    std::vector<table_change_assignment> assignments;
    std::vector<std::uint64_t> erased_columns;
    // Out: the rows (or cells) the nodes report changed.
    std::uint64_t changed = 0;
};

} // namespace zdr::query
