// "!=": the inverse of "=" on every pair "=" has (ops/equal.hpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "zdr/query_results/kernels/ops/equal.hpp"

namespace zdr::query::ops {

struct not_equal {
    using tag = query::not_equal;
    static constexpr std::string_view name = "not_equal";
    static constexpr std::string_view printed = "!=";
    static constexpr result_rule rule = result_rule::comparison;

    template <typename L, typename R>
    requires requires(const L& l, const R& r) { equal::apply(l, r); }
    [[gnu::always_inline]] static std::int64_t apply(const L& l, const R& r) noexcept { return 1 - equal::apply(l, r); }
};

} // namespace zdr::query::ops
