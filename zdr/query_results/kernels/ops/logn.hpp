// ln(x): the natural logarithm, always a double; an int64 is rounded to a
// double first. What log returns is kept (-inf for 0, NaN for a negative).
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"

namespace zdr::query::ops {

struct logn {
    using tag = query::logn;
    static constexpr std::string_view name = "logn";
    static constexpr std::string_view printed = "ln";
    static constexpr result_rule rule = result_rule::unary_math;

    static double apply(double v) noexcept { return std::log(v); }
    static double apply(std::int64_t v) noexcept { return std::log(static_cast<double>(v)); }
};

} // namespace zdr::query::ops
