// exp(x): not written yet; every storage is refused.
#pragma once

#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"

namespace zdr::query::ops {

struct exponential {
    using tag = query::exponential;
    static constexpr std::string_view name = "exponential";
    static constexpr std::string_view printed = "exp";
    static constexpr result_rule rule = result_rule::unary_math;
};

} // namespace zdr::query::ops
