// "-": always left minus right. int64 with int64 wraps (int64 result); int64
// and double in any mix subtract in double, the integer rounded to a double
// first; timestamp minus timestamp takes the right value as a duration
// (ops/timestamp_sums.hpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"
#include "zdr/query_results/kernels/ops/timestamp_sums.hpp"
#include "zdr/time/wrapping.hpp"

namespace zdr::query::ops {

struct minus {
    using tag = query::minus;
    static constexpr std::string_view name = "minus";
    static constexpr std::string_view printed = "-";
    static constexpr result_rule rule = result_rule::arithmetic;

    static std::int64_t apply(std::int64_t l, std::int64_t r) noexcept { return zdr::time::wrapping_sub(l, r); }
    static double apply(double l, double r) noexcept { return l - r; }
    static double apply(std::int64_t l, double r) noexcept { return static_cast<double>(l) - r; }
    static double apply(double l, std::int64_t r) noexcept { return l - static_cast<double>(r); }
    static zdr::timespec apply(const zdr::timespec& l, const zdr::timespec& r) noexcept
    {
        return timestamp_minus(l, r);
    }
};

} // namespace zdr::query::ops
