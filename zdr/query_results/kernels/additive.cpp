// The additive family: "+", "-" and the unary minus.
#include "zdr/query_results/kernels/column_operators.hpp"
#include "zdr/query_results/kernels/executor/operator_definition.hpp"
#include "zdr/query_results/kernels/ops/minus.hpp"
#include "zdr/query_results/kernels/ops/negation.hpp"
#include "zdr/query_results/kernels/ops/plus.hpp"

namespace zdr::query {

ZDR_QUERY_BINARY_OPERATOR(plus)
ZDR_QUERY_BINARY_OPERATOR(minus)
ZDR_QUERY_UNARY_OPERATOR(negation)

} // namespace zdr::query
