// "/": not written yet; every storage pair is refused.
#pragma once

#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"

namespace zdr::query::ops {

struct divide {
    using tag = query::divide;
    static constexpr std::string_view name = "divide";
    static constexpr std::string_view printed = "/";
    static constexpr result_rule rule = result_rule::arithmetic;
};

} // namespace zdr::query::ops
