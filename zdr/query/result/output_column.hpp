// What a statement's execution hands to the result assembly.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zdr/query/expression/client_function.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query {

// One computed output column: its select-list item and its values.
struct output_column {
    client_function function;
    std::shared_ptr<timestamped_column> column;
};

// The groups of result rows, by key (a table's name, a group label); the
// columns of one group have equal row counts. The result table lists the
// groups in ascending byte order of their keys.
using result_map = std::map<std::string, std::vector<output_column>>;

// One ORDER BY key: a position among the final (visible) columns.
struct order_key {
    std::uint64_t position = 0;
    bool descending = false;
};

} // namespace zdr::query
