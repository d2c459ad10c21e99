// The bitwise family: "&".
#include "zdr/query_results/kernels/column_operators.hpp"
#include "zdr/query_results/kernels/executor/operator_definition.hpp"
#include "zdr/query_results/kernels/ops/bitwise_and.hpp"

namespace zdr::query {

// Supplies column_op_bitwise_and, the driver that apply_bitwise_and hands its two operand columns
// to.
ZDR_QUERY_BINARY_OPERATOR(bitwise_and)

} // namespace zdr::query
