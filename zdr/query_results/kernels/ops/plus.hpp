// "+": int64 with int64 wraps (int64 result); int64 and double in any mix
// add in double, the integer rounded to a double first; timestamp with
// timestamp adds the right value as a duration (ops/timestamp_sums.hpp).
// Byte strings and arrays are never added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"
#include "zdr/query_results/kernels/ops/timestamp_sums.hpp"
#include "zdr/time/wrapping.hpp"

namespace zdr::query::ops {

struct plus {
    using tag = query::plus;
    static constexpr std::string_view name = "plus";
    static constexpr std::string_view printed = "+";
    static constexpr result_rule rule = result_rule::arithmetic;

    static std::int64_t apply(std::int64_t l, std::int64_t r) noexcept { return zdr::time::wrapping_add(l, r); }
    static double apply(double l, double r) noexcept { return l + r; }
    static double apply(std::int64_t l, double r) noexcept { return static_cast<double>(l) + r; }
    static double apply(double l, std::int64_t r) noexcept { return l + static_cast<double>(r); }
    static zdr::timespec apply(const zdr::timespec& l, const zdr::timespec& r) noexcept { return timestamp_plus(l, r); }
    // Many rows of two timestamp columns at once, nulls included.
    static void apply_rows(const zdr::timespec* l, const zdr::timespec* r, zdr::timespec* o, std::size_t n) noexcept
    {
        timestamp_plus_rows(l, r, o, n);
    }
};

} // namespace zdr::query::ops
