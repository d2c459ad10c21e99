// ">": 1 when the left value is after the right one, else 0
// (ops/ordering_rules.hpp for each pair of value types).
#pragma once

#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"
#include "zdr/query_results/kernels/ops/ordering_rules.hpp"

namespace zdr::query::ops {

struct greater : ordering_rules<order_predicate::greater> {
    using tag = query::greater;
    static constexpr std::string_view name = "greater";
    static constexpr std::string_view printed = ">";
    static constexpr result_rule rule = result_rule::comparison;
};

} // namespace zdr::query::ops
