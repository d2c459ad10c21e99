// "/": left divided by right. A zero divisor (0, +0.0 or -0.0) gives null,
// never an infinity. int64 with int64 truncates toward zero; int64 and double
// in any mix divide in double, the integer rounded to a double first.
//
// The executor never hands over a null, so the int64 dividend is never the
// smallest int64; the guard on -1 keeps the record trap-free for any caller.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"
#include "zdr/serialization/null_values.hpp"

namespace zdr::query::ops {

struct divide {
    using tag = query::divide;
    static constexpr std::string_view name = "divide";
    static constexpr std::string_view printed = "/";
    static constexpr result_rule rule = result_rule::arithmetic;

    static std::int64_t apply(std::int64_t l, std::int64_t r) noexcept
    {
        if (r == 0 || (r == -1 && l == zdr::int64_null)) return zdr::int64_null;
        return l / r;
    }
    static double apply(double l, double r) noexcept { return r == 0.0 ? zdr::null_storage_value<double>() : l / r; }
    static double apply(std::int64_t l, double r) noexcept { return apply(static_cast<double>(l), r); }
    static double apply(double l, std::int64_t r) noexcept { return apply(l, static_cast<double>(r)); }
};

} // namespace zdr::query::ops
