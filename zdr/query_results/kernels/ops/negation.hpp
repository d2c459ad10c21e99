// Unary "-": int64 negates in two's complement (the one int64 without a
// negation is the null, which never reaches it); a double flips its sign
// (0.0 gives -0.0).
#pragma once

#include <cstdint>
#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"
#include "zdr/time/wrapping.hpp"

namespace zdr::query::ops {

struct negation {
    using tag = query::negation;
    static constexpr std::string_view name = "negation";
    static constexpr std::string_view printed = "-";
    static constexpr result_rule rule = result_rule::negation;

    static std::int64_t apply(std::int64_t v) noexcept { return zdr::time::wrapping_negate(v); }
    static double apply(double v) noexcept { return -v; }
};

} // namespace zdr::query::ops
