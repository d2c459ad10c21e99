// ">": not written yet; every storage pair is refused.
#pragma once

#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"

namespace zdr::query::ops {

struct greater {
    using tag = query::greater;
    static constexpr std::string_view name = "greater";
    static constexpr std::string_view printed = ">";
    static constexpr result_rule rule = result_rule::comparison;
};

} // namespace zdr::query::ops
