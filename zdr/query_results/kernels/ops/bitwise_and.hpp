// "&": the bitwise AND of two int64 values (an AND that lands on the
// smallest int64 reads as null). No other storage pair combines.
#pragma once

#include <concepts>
#include <cstdint>
#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"

namespace zdr::query::ops {

struct bitwise_and {
    using tag = query::bitwise_and;
    static constexpr std::string_view name = "bitwise_and";
    static constexpr std::string_view printed = "&";
    static constexpr result_rule rule = result_rule::arithmetic;

    // Exactly int64 on both sides: a double must not convert its way in.
    template <std::same_as<std::int64_t> L, std::same_as<std::int64_t> R>
    static std::int64_t apply(L l, R r) noexcept
    {
        return l & r;
    }
};

} // namespace zdr::query::ops
