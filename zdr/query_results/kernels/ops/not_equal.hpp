// "!=": the inverse of "=" on every pair "=" has (ops/equal.hpp).
#pragma once

#include <cstddef>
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
    // Many rows of two double columns at once, nulls included.
    static void apply_rows(const double* l, const double* r, std::int64_t* o, std::size_t n) noexcept
    {
        double_equality_rows<true>(l, r, o, n);
    }
};

} // namespace zdr::query::ops
