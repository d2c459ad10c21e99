// The ordering family: "<", ">", "<=", ">=".
#include "zdr/query_results/kernels/column_operators.hpp"
#include "zdr/query_results/kernels/executor/operator_definition.hpp"
#include "zdr/query_results/kernels/ops/ordering_operators.hpp"

namespace zdr::query {

// By the rules of value_rules.hpp, doubles that are almost equal satisfy less_equal and
// greater_equal, but neither less nor greater.
ZDR_QUERY_BINARY_OPERATOR(less)
ZDR_QUERY_BINARY_OPERATOR(greater)
ZDR_QUERY_BINARY_OPERATOR(less_equal)
ZDR_QUERY_BINARY_OPERATOR(greater_equal)

} // namespace zdr::query
