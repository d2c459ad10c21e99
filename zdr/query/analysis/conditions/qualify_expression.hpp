// A value expression with its columns qualified against one table: every
// unqualified column the table has takes the table as qualifier; qualified
// columns and special columns ($timestamp, $table, ...; not "$key") are kept
// as they are, sub-selects are copied untouched. A column the table does
// not have appends "Could not find column '{}' in table '{}'." (the first
// one in operand order only) and the result is empty. The input is never
// changed: the result's nodes are new.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zdr/query/analysis/conditions/condition_table.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

[[nodiscard]] std::optional<expression>
qualify_expression_for_table(std::vector<std::string>& messages, const condition_table& table, const expression& value);

} // namespace zdr::query
