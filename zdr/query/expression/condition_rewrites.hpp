// Moving between value trees (select list, GROUP BY) and condition trees
// (HAVING): a value expression's condition form, and a condition with every
// occurrence of one sub-condition replaced by another.
//
// Pure: inputs are never changed; results share immutable nodes, compiled
// patterns and value sets with them.
#pragma once

#include <optional>

#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

// The condition that means the same as `value`, when every node of the
// value tree has a condition counterpart (literals, columns, cast,
// aggregations and their .$timestamp forms, negation, AT TIME ZONE, the six
// comparisons, the arithmetic operators and concat); nothing otherwise
// (one unconvertible node anywhere is enough). NULL converts to the null
// condition; a timestamp literal to the condition's timestamp alternative.
[[nodiscard]] std::optional<conditional_expression> to_conditional_expression(const expression& value);

// `input` with every sub-condition equal to `target` (condition equality:
// a NaN never matches) replaced by `replacement`; the replacement is not
// searched again, so a rewrite never applies to its own output.
[[nodiscard]] conditional_expression substitute_condition(const conditional_expression& input,
                                                          const conditional_expression& target,
                                                          const conditional_expression& replacement);

} // namespace zdr::query
