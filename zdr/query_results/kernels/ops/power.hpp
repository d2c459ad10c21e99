// power(x, y): not written yet; every storage pair is refused.
#pragma once

#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"

namespace zdr::query::ops {

struct power {
    using tag = query::power;
    static constexpr std::string_view name = "power";
    static constexpr std::string_view printed = "power";
    static constexpr result_rule rule = result_rule::logarithm;
};

} // namespace zdr::query::ops
