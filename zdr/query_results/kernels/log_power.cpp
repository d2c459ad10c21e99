// The logarithm and power family: log(base, x), power(x, y), ln(x), exp(x).
#include "zdr/query_results/kernels/column_operators.hpp"
#include "zdr/query_results/kernels/executor/operator_definition.hpp"
#include "zdr/query_results/kernels/ops/exponential.hpp"
#include "zdr/query_results/kernels/ops/logarithm.hpp"
#include "zdr/query_results/kernels/ops/logn.hpp"
#include "zdr/query_results/kernels/ops/power.hpp"

namespace zdr::query {

ZDR_QUERY_BINARY_OPERATOR(logarithm)
ZDR_QUERY_BINARY_OPERATOR(power)
ZDR_QUERY_UNARY_OPERATOR(logn)
ZDR_QUERY_UNARY_OPERATOR(exponential)

} // namespace zdr::query
