// The value of an evaluated expression: result columns, each with the table
// its values come from.
//
// A column reference found in several tables gives one entry per table; a
// literal or a value of no table is labelled "$none", and values combined
// from different tables "$multitables". An empty list means "no value" (a
// sub-select, a merged reference that matched nothing). Entries share their
// columns: copying a list never copies rows.
#pragma once

#include <memory>
#include <string>

#include <boost/container/small_vector.hpp>

#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/util/id.hpp"

namespace zdr::query {

struct table_identity {
    zdr::id id;
    std::string name;

    // The identity of a table name: its id is the entry id of the name.
    [[nodiscard]] static table_identity of(std::string name);
};

// The reserved identities, made once.
[[nodiscard]] const table_identity& no_table();     // "$none"
[[nodiscard]] const table_identity& multi_tables(); // "$multitables"

struct table_column {
    table_identity table;
    std::shared_ptr<timestamped_column> column;
};

// The common single-table value needs no heap allocation for the list.
using table_column_list = boost::container::small_vector<table_column, 1>;

// The identity a binary result carries: the other side's when one side is
// "$none", the left one for the same table name, else "$multitables".
[[nodiscard]] const table_identity& merge_operand_tables(const table_identity& left, const table_identity& right);

} // namespace zdr::query
