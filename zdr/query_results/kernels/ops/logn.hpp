// ln(x): not written yet; every storage is refused.
#pragma once

#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"

namespace zdr::query::ops {

struct logn {
    using tag = query::logn;
    static constexpr std::string_view name = "logn";
    static constexpr std::string_view printed = "ln";
    static constexpr result_rule rule = result_rule::unary_math;
};

} // namespace zdr::query::ops
