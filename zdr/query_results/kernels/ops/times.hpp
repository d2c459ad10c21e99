// "*": int64 with int64 wraps (the low 64 bits of the product, overflow not
// detected; a product that lands on the smallest int64 reads as null);
// int64 and double in any mix multiply in double, the integer rounded to a
// double first.
#pragma once

#include <cstdint>
#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"

namespace zdr::query::ops {

struct times {
    using tag = query::times;
    static constexpr std::string_view name = "times";
    static constexpr std::string_view printed = "*";
    static constexpr result_rule rule = result_rule::arithmetic;

    static std::int64_t apply(std::int64_t l, std::int64_t r) noexcept
    {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(l) * static_cast<std::uint64_t>(r));
    }
    static double apply(double l, double r) noexcept { return l * r; }
    static double apply(std::int64_t l, double r) noexcept { return static_cast<double>(l) * r; }
    static double apply(double l, std::int64_t r) noexcept { return l * static_cast<double>(r); }
};

} // namespace zdr::query::ops
