// The equality family: "=", "!=" and has_null (the equality and inequality of
// two count columns).
#include "zdr/query_results/kernels/column_operators.hpp"
#include "zdr/query_results/kernels/executor/operator_definition.hpp"
#include "zdr/query_results/kernels/ops/equal.hpp"
#include "zdr/query_results/kernels/ops/has_null.hpp"
#include "zdr/query_results/kernels/ops/not_equal.hpp"

namespace zdr::query {

ZDR_QUERY_BINARY_OPERATOR(equal)
ZDR_QUERY_BINARY_OPERATOR(not_equal)
ZDR_QUERY_BINARY_OPERATOR(has_null)
ZDR_QUERY_BINARY_OPERATOR(has_null_2)

} // namespace zdr::query
