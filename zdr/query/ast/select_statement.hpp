// The record of one SELECT statement, its clauses in their fixed order.
//
// An omitted clause leaves the value below. Absence shows only where the
// default cannot be written: the optional fields are empty, the vectors are
// empty (a written GROUP BY, ORDER BY or WINDOW holds an entry), `from`
// names no table. A SELECT without IN covers [1970-01-01, 5000-01-01): the
// check after the parse tells an omitted IN from a written one by comparing
// with exactly that value. LIMIT 0 and no LIMIT are the same.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <vector>

#include "zdr/query/ast/joined_tables.hpp"
#include "zdr/query/ast/select_clauses.hpp"
#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/query/expression/client_function.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"

namespace zdr::query {

// WINDOW name AS (PARTITION BY ... RANGE(...)): a window that OVER(name)
// refers to.
using named_window = over_clause;

// The time ranges of a SELECT without IN: [1970-01-01, 5000-01-01), no
// calendar window, no DATEPART filter.
[[nodiscard]] inline time_ranges_clause default_select_time_ranges()
{
    time_ranges_clause out;
    out.ranges = {default_time_range};
    out.months.clear();
    out.weekdays.clear();
    out.times_of_day.clear();
    out.datepart = {};
    return out;
}

} // namespace zdr::query

namespace zdr::query::ast {

struct parsed_select {
    std::list<client_function> select_list; // at least one item after a parse
    joined_keys from;
    time_ranges_clause time_ranges = default_select_time_ranges(); // IN
    conditional_expression prewhere{true};
    conditional_expression where{true};
    restrict_to_clause restrict_to; // restriction `none` without RESTRICT TO
    std::vector<group_by_item> group_by;
    std::optional<interpolation_clause> interpolation;
    std::optional<client_function> pivot; // PIVOT ON item
    conditional_expression having{true};
    std::vector<named_window> windows;
    std::vector<order_by_clause> order_by;
    std::uint64_t limit = 0;
    std::uint64_t offset = 0;

    friend bool operator==(const parsed_select&, const parsed_select&) = default;
};

} // namespace zdr::query::ast
