// has_null over two count columns (the count of $timestamp, the count of the
// argument): with the node flag set the int64 equality of the counts
// (has_no_null), with it clear their inequality (has_null).
#pragma once

#include <cstdint>
#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"

namespace zdr::query::ops {

struct has_null {
    using tag = query::has_null;
    static constexpr std::string_view name = "has_null";
    static constexpr std::string_view printed = "has_no_null";
    static constexpr result_rule rule = result_rule::count_pair;

    static std::int64_t apply(std::int64_t l, std::int64_t r) noexcept { return l == r; }
};

struct has_null_2 {
    using tag = query::has_null;
    static constexpr std::string_view name = "has_null_2";
    static constexpr std::string_view printed = "has_null";
    static constexpr result_rule rule = result_rule::count_pair;

    static std::int64_t apply(std::int64_t l, std::int64_t r) noexcept { return l != r; }
};

} // namespace zdr::query::ops
