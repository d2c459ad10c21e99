// "%": a zero divisor gives null. int64 with int64 is the remainder of the
// truncated quotient (the sign of the dividend: -7 % 2 is -1); any double
// operand makes it the IEEE 754 remainder, the quotient rounded to the
// nearest integer, ties to even (7.0 % 2.0 is -1.0), the integer rounded to
// a double first.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"
#include "zdr/serialization/null_values.hpp"

namespace zdr::query::ops {

struct modulus {
    using tag = query::modulus;
    static constexpr std::string_view name = "modulus";
    static constexpr std::string_view printed = "%";
    static constexpr result_rule rule = result_rule::arithmetic;

    static std::int64_t apply(std::int64_t l, std::int64_t r) noexcept
    {
        if (r == 0) return zdr::int64_null;
        if (r == -1) return 0; // also keeps the smallest int64 from trapping
        return l % r;
    }
    static double apply(double l, double r) noexcept
    {
        return r == 0.0 ? zdr::null_storage_value<double>() : std::remainder(l, r);
    }
    static double apply(std::int64_t l, double r) noexcept { return apply(static_cast<double>(l), r); }
    static double apply(double l, std::int64_t r) noexcept { return apply(l, static_cast<double>(r)); }
};

} // namespace zdr::query::ops
