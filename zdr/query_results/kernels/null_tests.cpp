// The null tests of one count column: has_value with its node flag set and
// clear.
#include "zdr/query_results/kernels/column_operators.hpp"
#include "zdr/query_results/kernels/executor/operator_definition.hpp"
#include "zdr/query_results/kernels/ops/has_value.hpp"

namespace zdr::query {

ZDR_QUERY_UNARY_OPERATOR(has_value)
ZDR_QUERY_UNARY_OPERATOR(has_value_2)

} // namespace zdr::query
