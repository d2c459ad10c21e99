// The name under which a GROUP BY computed on the client files an
// aggregation of an expression: the aggregated column of the generated
// column "..groupby(<operand as query text>)" of each table. Evaluating
// that aggregation reads it, one row per group, instead of folding the
// operand's rows.
#pragma once

#include <string>

#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

[[nodiscard]] std::string grouped_operand_name(const expression& operand);
// The same column as a condition (HAVING) names it: by the operand's
// condition form.
[[nodiscard]] std::string grouped_condition_operand_name(const conditional_expression& operand);

} // namespace zdr::query
