// A value expression qualified against one table of the statement: every
// unqualified column reference that names a column of the table gets the
// table as its qualifier (its entry id and name). The input is left as it
// is: the result is a deep copy.
//
//   qualified references    kept as written, whatever table they name
//   "$" columns             kept unqualified ($timestamp, $table, ...), except
//                           "$key", which is looked up as any column
//   sub-selects             copied, not entered
//   a missing column        no result; "Could not find column '{}' in table
//                           '{}'." is appended to `messages` (the first
//                           missing column in walk order, depth first, left
//                           before right)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

[[nodiscard]] std::optional<expression>
qualify_expression_for_table(std::vector<std::string>& messages, const statement_table& table, const expression& value);

} // namespace zdr::query
