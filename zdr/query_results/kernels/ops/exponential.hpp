// exp(x): always a double; an int64 is rounded to a double first. Overflow
// gives +inf and underflow 0.0, as exp returns them.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"

namespace zdr::query::ops {

struct exponential {
    using tag = query::exponential;
    static constexpr std::string_view name = "exponential";
    static constexpr std::string_view printed = "exp";
    static constexpr result_rule rule = result_rule::unary_math;

    static double apply(double v) noexcept { return std::exp(v); }
    static double apply(std::int64_t v) noexcept { return std::exp(static_cast<double>(v)); }
};

} // namespace zdr::query::ops
