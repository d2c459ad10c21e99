// What follows FROM in a SELECT: the tables, and at most one ASOF JOIN.
//
// A typed join (LEFT, RIGHT or FULL ASOF JOIN) names tables on its right; a
// time-ranges join (ASOF JOIN RANGE(begin, end, step)) joins the left tables
// against generated time points instead. Both may carry INTERPOLATE and WITH
// LOOKBACK. Without a join every field but `tables` keeps its default.
#pragma once

#include <algorithm>
#include <variant>

#include "zdr/query/ast/select_clauses.hpp"
#include "zdr/query/ast/table_source.hpp"
#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/query/expression/names.hpp"
#include "zdr/time/duration.hpp"

namespace zdr::query {

// Time ranges with no range at all: the join fields' value when the join
// generates none (a SELECT without IN holds a real default range instead).
[[nodiscard]] inline time_ranges_clause no_time_ranges()
{
    time_ranges_clause out;
    out.ranges.clear();
    return out;
}

// The join after the left table list.
struct joined_table {
    join_type type = join_type::inner;
    ast::table_list tables;                            // the right side of a typed join
    time_ranges_clause time_ranges = no_time_ranges(); // a time-ranges join's range and calendar filters
    zdr::time::duration step;                          // a time-ranges join's step
    interpolation_clause interpolation;
    zdr::time::duration lookback;

    friend bool operator==(const joined_table&, const joined_table&) = default;
};

// The whole FROM clause: the left tables and the join, flattened.
struct joined_keys {
    join_type type = join_type::inner;
    ast::table_list tables;        // left of the join
    ast::table_list joined_tables; // right of a typed join
    time_ranges_clause time_ranges = no_time_ranges();
    zdr::time::duration step;
    interpolation_clause interpolation;
    zdr::time::duration lookback;

    joined_keys() = default;
    joined_keys(ast::table_list left, joined_table join)
        : type{join.type},
          tables{std::move(left)},
          joined_tables{std::move(join.tables)},
          time_ranges{std::move(join.time_ranges)},
          step{join.step},
          interpolation{join.interpolation},
          lookback{join.lookback}
    {}

    // Whether a table source of either side is a `Source` (a FIND or an
    // AS_TABLES request).
    template <class Source>
    [[nodiscard]] bool has_source() const
    {
        const auto held = [](const table_source& item) { return std::holds_alternative<Source>(item); };
        return std::any_of(tables.begin(), tables.end(), held) ||
               std::any_of(joined_tables.begin(), joined_tables.end(), held);
    }

    friend bool operator==(const joined_keys&, const joined_keys&) = default;
};

} // namespace zdr::query
