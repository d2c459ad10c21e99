// log(base, x): not written yet; every storage pair is refused.
#pragma once

#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"

namespace zdr::query::ops {

struct logarithm {
    using tag = query::logarithm;
    static constexpr std::string_view name = "logarithm";
    static constexpr std::string_view printed = "log";
    static constexpr result_rule rule = result_rule::logarithm;
};

} // namespace zdr::query::ops
