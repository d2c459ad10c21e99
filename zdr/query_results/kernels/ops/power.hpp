// power(x, y): x raised to y by pow, always a double; an int64 is rounded to
// a double first. What pow returns is kept (power(0, -1) is +inf, a negative
// base with a fractional exponent NaN).
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"
#include "zdr/query_results/kernels/ops/logarithm.hpp"

namespace zdr::query::ops {

struct power {
    using tag = query::power;
    static constexpr std::string_view name = "power";
    static constexpr std::string_view printed = "power";
    static constexpr result_rule rule = result_rule::logarithm;

    template <number_value L, number_value R>
    static double apply(L l, R r) noexcept
    {
        return std::pow(static_cast<double>(l), static_cast<double>(r));
    }
};

} // namespace zdr::query::ops
