// Whether a value is the same on every row: an aggregation over such a value
// (count('x'), sum(1), min(2.5)) aggregates that value once for each row of
// its table, not the one row the value evaluates to.
#pragma once

#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

// True for a literal, and for an operation of literals alone (arithmetic,
// concatenation, casts, a lookup of a constant key); false when a column or
// special column, a sub-select, a window or an aggregation lies anywhere
// below, and for an empty value.
[[nodiscard]] bool reads_no_row(const expression& value) noexcept;

} // namespace zdr::query
