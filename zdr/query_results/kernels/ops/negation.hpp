// Unary "-": not written yet; every storage is refused.
#pragma once

#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"

namespace zdr::query::ops {

struct negation {
    using tag = query::negation;
    static constexpr std::string_view name = "negation";
    static constexpr std::string_view printed = "-";
    static constexpr result_rule rule = result_rule::negation;
};

} // namespace zdr::query::ops
