// has_value over a count column: per row 1 or 0. With the node flag set a
// row counts as "no value" when its count is at most 0 (has_no_value); with
// it clear, as "has a value" when its count is above 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"

namespace zdr::query::ops {

struct has_value {
    using tag = query::has_value;
    static constexpr std::string_view name = "has_value";
    static constexpr std::string_view printed = "has_no_value";
    static constexpr result_rule rule = result_rule::count;

    static std::int64_t apply(std::int64_t v) noexcept { return v <= 0; }
};

struct has_value_2 {
    using tag = query::has_value;
    static constexpr std::string_view name = "has_value_2";
    static constexpr std::string_view printed = "has_value";
    static constexpr result_rule rule = result_rule::count;

    static std::int64_t apply(std::int64_t v) noexcept { return v > 0; }
};

} // namespace zdr::query::ops
