// Whether a select-list expression computes an aggregate: analysis, the
// client-side GROUP BY and the SELECT executor ask it of every item.
#pragma once

#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

// True when the expression or any operand below it is an aggregation, its
// .$timestamp form, or one of the two-column aggregates covariance,
// correlation, slope and the time-weighted average; windows are walked
// through. Sub-selects are not entered (their aggregation runs on their own
// table). An empty value answers false.
[[nodiscard]] bool contains_aggregation(const expression& value) noexcept;

} // namespace zdr::query
