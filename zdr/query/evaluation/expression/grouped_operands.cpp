/*
 * Both names embed the operand's printed query text, so whoever files a grouped column must print
 * the operand exactly as its reader does.
 */
#include "zdr/query/evaluation/expression/grouped_operands.hpp"

#include "zdr/query/expression/print.hpp"

namespace zdr::query {

std::string grouped_operand_name(const expression& operand)
{
    return "..groupby(" + expression_to_string(operand) + ")";
}

std::string grouped_condition_operand_name(const conditional_expression& operand)
{
    return "..groupby-condition(" + conditional_expression_to_string(operand) + ")";
}

} // namespace zdr::query
