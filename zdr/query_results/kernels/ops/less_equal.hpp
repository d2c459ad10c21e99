// "<=": 1 when the left value is before or equal to the right one, else 0
// (ops/ordering_rules.hpp for each pair of value types).
#pragma once

#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"
#include "zdr/query_results/kernels/ops/ordering_rules.hpp"

namespace zdr::query::ops {

struct less_equal : ordering_rules<order_predicate::less_equal> {
    using tag = query::less_equal;
    static constexpr std::string_view name = "less_equal";
    static constexpr std::string_view printed = "<=";
    static constexpr result_rule rule = result_rule::comparison;
};

} // namespace zdr::query::ops
