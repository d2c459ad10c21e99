/*
 * Makes the empty operand column and unwraps kernel results; a failed result throws before `out`
 * is touched.
 */
#include "zdr/query_results/kernels/executor/operator_definition.hpp"

namespace zdr::query::kernels {

column_ptr empty_operand() { return std::make_shared<timestamped_column>(result_type::none); }

void take_result(column_ptr& out, operation_result result)
{
    if (result.code != zdr_e_ok) throw_api_exception(result.code);
    out = std::move(result.column);
}

} // namespace zdr::query::kernels
