// The ordering family: "<", ">", "<=", ">=".
#include "zdr/query_results/kernels/column_operators.hpp"
#include "zdr/query_results/kernels/executor/operator_definition.hpp"
#include "zdr/query_results/kernels/ops/greater.hpp"
#include "zdr/query_results/kernels/ops/greater_equal.hpp"
#include "zdr/query_results/kernels/ops/less.hpp"
#include "zdr/query_results/kernels/ops/less_equal.hpp"

namespace zdr::query {

ZDR_QUERY_BINARY_OPERATOR(less)
ZDR_QUERY_BINARY_OPERATOR(greater)
ZDR_QUERY_BINARY_OPERATOR(less_equal)
ZDR_QUERY_BINARY_OPERATOR(greater_equal)

} // namespace zdr::query
