// "=": 1 when the two values are equal, else 0.
//   int64 with int64, timestamps: exactly
//   int64 with double: the integer rounded to a double, compared exactly
//   double with double: tolerantly (double_almost_equal)
//   byte strings: bytewise (a blob and a string alike)
//   arrays of one element type: the same shared array (two arrays built
//   apart with equal elements differ)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"
#include "zdr/query_results/kernels/ops/double_equality_rows.hpp"
#include "zdr/query_results/kernels/value_rules.hpp"

namespace zdr::query::ops {

struct equal {
    using tag = query::equal;
    static constexpr std::string_view name = "equal";
    static constexpr std::string_view printed = "=";
    static constexpr result_rule rule = result_rule::comparison;

    static std::int64_t apply(std::int64_t l, std::int64_t r) noexcept { return l == r; }
    static std::int64_t apply(std::int64_t l, double r) noexcept { return static_cast<double>(l) == r; }
    static std::int64_t apply(double l, std::int64_t r) noexcept { return l == static_cast<double>(r); }
    // Inlined into the row loops: a call per row costs more than the test.
    [[gnu::always_inline]] static std::int64_t apply(double l, double r) noexcept { return double_almost_equal(l, r); }
    static std::int64_t apply(const zdr::timespec& l, const zdr::timespec& r) noexcept { return l == r; }
    // Many rows of two double columns at once, nulls included.
    static void apply_rows(const double* l, const double* r, std::int64_t* o, std::size_t n) noexcept
    {
        double_equality_rows<false>(l, r, o, n);
    }
    static std::int64_t apply(const buffer_handle& l, const buffer_handle& r) noexcept { return buffer_equal(l, r); }
    template <typename T>
    static std::int64_t apply(const column_array<T>& l, const column_array<T>& r) noexcept
    {
        return l == r;
    }
};

} // namespace zdr::query::ops
