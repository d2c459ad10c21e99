// The four ordering comparisons share one record shape: each pair of value
// types is brought to a three-way order, and the operator keeps the rows its
// predicate accepts (1) or refuses (0).
//
//   int64 with int64        signed order
//   int64 with double       the integer rounded to a double, exact order
//   double with double      tolerant: almost-equal values are neither less
//                           nor greater (both <= and >= hold)
//   byte strings            unsigned bytes over the common length, then the
//                           shorter first (blobs and strings alike)
//   timestamps              seconds, then nanoseconds, both signed
//   arrays of one kind      the addresses of the two shared arrays: a stable
//                           order of identity, not of contents
//
// Any other pair has no `apply` and is refused by the executor.
#pragma once

#include <cstdint>
#include <functional>

#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/query_results/kernels/executor/row_pairing.hpp"
#include "zdr/query_results/kernels/value_rules.hpp"

namespace zdr::query::ops {

enum class order_predicate : std::uint8_t { less, less_equal, greater, greater_equal };

template <order_predicate P>
struct ordering_rules {
    template <typename T>
    static constexpr std::int64_t from_order(T l, T r) noexcept
    {
        if constexpr (P == order_predicate::less) return l < r;
        if constexpr (P == order_predicate::less_equal) return l <= r;
        if constexpr (P == order_predicate::greater) return l > r;
        if constexpr (P == order_predicate::greater_equal) return l >= r;
    }

    static std::int64_t apply(std::int64_t l, std::int64_t r) noexcept { return from_order(l, r); }
    static std::int64_t apply(std::int64_t l, double r) noexcept { return from_order(static_cast<double>(l), r); }
    static std::int64_t apply(double l, std::int64_t r) noexcept { return from_order(l, static_cast<double>(r)); }
    [[gnu::always_inline]] static std::int64_t apply(double l, double r) noexcept
    {
        // Inlined into the row loops. The strict order first: most rows are
        // decided without the tolerance's division.
        if constexpr (P == order_predicate::less) return l < r && !double_almost_equal(l, r);
        if constexpr (P == order_predicate::greater) return l > r && !double_almost_equal(l, r);
        if constexpr (P == order_predicate::less_equal) return l < r || double_almost_equal(l, r);
        if constexpr (P == order_predicate::greater_equal) return l > r || double_almost_equal(l, r);
    }
    static std::int64_t apply(const buffer_handle& l, const buffer_handle& r) noexcept
    {
        if constexpr (P == order_predicate::less) return buffer_less(l, r);
        if constexpr (P == order_predicate::less_equal) return buffer_less_equal(l, r);
        if constexpr (P == order_predicate::greater) return buffer_greater(l, r);
        if constexpr (P == order_predicate::greater_equal) return buffer_greater_equal(l, r);
    }
    static std::int64_t apply(const zdr::timespec& l, const zdr::timespec& r) noexcept
    {
        return from_order(kernels::compare_timestamps(l, r), 0);
    }
    template <typename T>
    static std::int64_t apply(const column_array<T>& l, const column_array<T>& r) noexcept
    {
        const std::less<> before;
        const auto* a = l.get();
        const auto* b = r.get();
        return from_order(before(a, b) ? -1 : (before(b, a) ? 1 : 0), 0);
    }
};

} // namespace zdr::query::ops
