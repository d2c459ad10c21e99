// The multiplicative family: "*", "/", "%".
#include "zdr/query_results/kernels/column_operators.hpp"
#include "zdr/query_results/kernels/executor/operator_definition.hpp"
#include "zdr/query_results/kernels/ops/divide.hpp"
#include "zdr/query_results/kernels/ops/modulus.hpp"
#include "zdr/query_results/kernels/ops/times.hpp"

namespace zdr::query {

// Each stem here is also listed in ZDR_QUERY_BINARY_OPERATORS, which declares its four row-pairing
// entries; dropping a line would leave those declarations without definitions.
ZDR_QUERY_BINARY_OPERATOR(times)
ZDR_QUERY_BINARY_OPERATOR(divide)
ZDR_QUERY_BINARY_OPERATOR(modulus)

} // namespace zdr::query
