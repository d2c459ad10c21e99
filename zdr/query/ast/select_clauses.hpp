// Records of the SELECT clauses that hold more than one value: RESTRICT TO,
// GROUP BY, ORDER BY and INTERPOLATE. Plain values; a copy of an expression
// shares its operation nodes.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <variant>
#include <vector>

#include "zdr/query/expression/expression.hpp"
#include "zdr/query/expression/names.hpp"
#include "zdr/query_results/column/identifier.hpp"
#include "zdr/time/duration.hpp"

namespace zdr::kernel {

// The row a RESTRICT TO clause keeps per group; the values are those of the
// aggregation kinds of the same names. `none` (21) is what a SELECT without
// RESTRICT TO holds: no clause text produces it.
enum class restriction_type : std::uint8_t {
    first = 0,
    last = 1,
    min = 2,
    max = 3,
    abs_min = 16,
    abs_max = 17,
    none = 21,
};

} // namespace zdr::kernel

namespace zdr::time {

// A time point as a count of nanoseconds since the Unix epoch.
using sys_nanoseconds = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// A bucket length with an explicit bucket start: a time of day (stored as
// that many nanoseconds after the epoch: 09:30 is 34,200,000,000,000 ns) or
// `as_range_start`, which ties the start to the statement's IN RANGE.
struct duration_with_start {
    sys_nanoseconds start{};
    zdr::time::duration duration;

    friend bool operator==(const duration_with_start&, const duration_with_start&) = default;
};

inline constexpr sys_nanoseconds as_range_start{std::chrono::nanoseconds{std::numeric_limits<std::int64_t>::max()}};

} // namespace zdr::time

namespace zdr::query {

// INTERPOLATE(method = ..., limit_direction = ...); the default is what an
// ASOF JOIN without the clause holds.
struct interpolation_clause {
    interpolation_type method = interpolation_type::constant;
    interpolation_direction limit_direction = interpolation_direction::forward;

    friend bool operator==(const interpolation_clause&, const interpolation_clause&) = default;
};

} // namespace zdr::query

namespace zdr::query::ast {

// RESTRICT TO kind(column) [BY column, ...]. A written clause without BY
// groups by $table and $timestamp; an omitted clause has kind `none` and no
// columns.
struct restrict_to_clause {
    kernel::restriction_type restriction = kernel::restriction_type::none;
    identifier column;
    std::vector<identifier> by_columns;

    friend bool operator==(const restrict_to_clause&, const restrict_to_clause&) = default;
};

// GROUP BY WITH_DAY_START(start, duration).
struct duration_with_day_start {
    zdr::time::sys_nanoseconds start{};
    zdr::time::duration duration;

    friend bool operator==(const duration_with_day_start&, const duration_with_day_start&) = default;
};

// GROUP BY WITH_START(start, duration).
struct duration_with_start {
    zdr::time::sys_nanoseconds start{};
    zdr::time::duration duration;

    friend bool operator==(const duration_with_start&, const duration_with_start&) = default;
};

// One GROUP BY item. The alternative order is fixed (consumers dispatch on
// the index); it is not the order in which the grammar tries the forms.
using group_by_item = std::variant<zdr::time::duration,     // 0: time buckets of this length
                                   identifier,              // 1: a column, possibly with a JSON path
                                   duration_with_day_start, // 2
                                   duration_with_start>;    // 3

enum class sort_order : std::uint8_t {
    asc = 0,
    desc = 1,
};

// One ORDER BY key.
struct order_by_clause {
    query::expression expression;
    sort_order order = sort_order::asc;

    friend bool operator==(const order_by_clause&, const order_by_clause&) = default;
};

} // namespace zdr::query::ast
