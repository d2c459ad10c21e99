// log(x, b): the logarithm of the left value to the base of the right value,
// ln(x) / ln(b), always a double; an int64 is rounded to a double first. No
// base is special-cased: a base of 1 divides by zero and non-positive values
// give what ln gives.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"

namespace zdr::query::ops {

template <typename T>
concept number_value = std::same_as<T, std::int64_t> || std::same_as<T, double>;

struct logarithm {
    using tag = query::logarithm;
    static constexpr std::string_view name = "logarithm";
    static constexpr std::string_view printed = "log";
    static constexpr result_rule rule = result_rule::logarithm;

    template <number_value L, number_value R>
    static double apply(L l, R r) noexcept
    {
        return std::log(static_cast<double>(l)) / std::log(static_cast<double>(r));
    }
};

} // namespace zdr::query::ops
