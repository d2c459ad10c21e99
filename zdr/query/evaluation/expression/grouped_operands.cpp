#include "zdr/query/evaluation/expression/grouped_operands.hpp"

#include "zdr/query/expression/print.hpp"

namespace zdr::query {

std::string grouped_operand_name(const expression& operand) { return "..groupby(" + expression_to_string(operand) + ")"; }

} // namespace zdr::query
