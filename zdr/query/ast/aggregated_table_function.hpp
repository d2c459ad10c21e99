// One column of CREATE AGGREGATED TABLE: an aggregation of the source
// table's column over the table's window, with its output name
// (avg(price) OVER $window AS avg_price), or a plain column (sym) kept as
// it is, with an empty name.
#pragma once

#include <string>

#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

struct aggregated_table_function {
    expression value; // an aggregation node, or a column
    std::string name; // empty for a plain column

    friend bool operator==(const aggregated_table_function&, const aggregated_table_function&) = default;
};

} // namespace zdr::query
