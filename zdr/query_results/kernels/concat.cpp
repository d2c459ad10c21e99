// The concatenation family: "||".
#include "zdr/query_results/kernels/ops/concat.hpp"
#include "zdr/query_results/kernels/column_operators.hpp"
#include "zdr/query_results/kernels/executor/operator_definition.hpp"

namespace zdr::query {

// Supplies column_op_concat, the driver that apply_concat hands its left and right columns to.
ZDR_QUERY_BINARY_OPERATOR(concat)

} // namespace zdr::query
