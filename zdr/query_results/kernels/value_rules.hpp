// Value-level rules shared by the column operators: the tolerant equality
// and ordering of doubles, the ordering of byte buffers and string
// concatenation. (The result types of the operators are
// executor/result_rules.hpp.)
//
// Nulls are not handled here: the executors test the operands for null
// before an operator record compares them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query {

// Equal when both are NaN, or when the relative difference (magnitudes
// below the smallest normal double raised to it) is at most 2^-52. Infinities
// equal only same-sign infinities; values of opposite sign, neither of them
// zero, are never equal.
//
// Inlined into the row loops (a call per row costs more than the test), with
// the exact match (most equal rows) decided before any division.
[[nodiscard, gnu::always_inline]] inline bool double_almost_equal(double a, double b) noexcept
{
    if (a == b) return true;
    const bool a_nan = a != a;
    const bool b_nan = b != b;
    if (a_nan || b_nan) return a_nan && b_nan;
    constexpr double largest = std::numeric_limits<double>::max();
    const double fa = std::fabs(a);
    const double fb = std::fabs(b);
    // Unequal, so at most one of them is infinite: never equal.
    if (fa > largest || fb > largest) return false;
    if ((a < 0) != (b < 0) && a != 0 && b != 0) return false;
    constexpr double smallest = std::numeric_limits<double>::min();
    const double x = std::max(fa, smallest);
    const double y = std::max(fb, smallest);
    // Far apart (most unequal pairs): |x-y| above 4 eps * min(x, y), whose
    // product is rounded by less than an eighth even among subnormals, puts
    // the quotient above 2 eps, so the division below could only refuse.
    if (std::fabs(x - y) > std::min(x, y) * (4 * std::numeric_limits<double>::epsilon())) return false;
    // max(|x-y|/x, |x-y|/y) <= eps, that is |x-y| <= eps * min(x, y) with the
    // division's rounding kept: the quotient by the smaller one is the larger.
    return std::fabs((x - y) / std::min(x, y)) <= std::numeric_limits<double>::epsilon();
}
[[nodiscard]] bool double_less(double a, double b) noexcept;
[[nodiscard]] bool double_greater(double a, double b) noexcept;
[[nodiscard]] bool double_less_equal(double a, double b) noexcept;
[[nodiscard]] bool double_greater_equal(double a, double b) noexcept;

// Byte order as memcmp (unsigned bytes), a proper prefix before the longer
// buffer. Both handles must be set.
[[nodiscard]] bool buffer_equal(const buffer_handle& left, const buffer_handle& right) noexcept;
[[nodiscard]] bool buffer_less(const buffer_handle& left, const buffer_handle& right) noexcept;
[[nodiscard]] bool buffer_greater(const buffer_handle& left, const buffer_handle& right) noexcept;
[[nodiscard]] bool buffer_less_equal(const buffer_handle& left, const buffer_handle& right) noexcept;
[[nodiscard]] bool buffer_greater_equal(const buffer_handle& left, const buffer_handle& right) noexcept;

// Concatenations into a new buffer of exactly the summed length. A buffer
// contributes its bytes without one trailing zero byte. concat_buffers gives
// a new empty buffer when either handle is null; the other two need a set
// handle. An int64 is written in signed decimal.
[[nodiscard]] buffer_handle concat_buffers(const buffer_handle& left, const buffer_handle& right);
[[nodiscard]] buffer_handle concat_buffer_int64(const buffer_handle& left, std::int64_t value);
[[nodiscard]] buffer_handle concat_int64_buffer(std::int64_t value, const buffer_handle& right);

// The rows of one concatenation over a column, joined as above. Every row's
// buffer object (a view of its bytes) and joined bytes are written one after
// the other into the chunks of one arena that the call's rows share, and
// each row's handle shares the ownership of the arena: a row costs no
// allocation of its own. Any row kept alive keeps the whole arena alive.
class concat_rows {
public:
    concat_rows();
    concat_rows(const concat_rows&) = delete;
    concat_rows& operator=(const concat_rows&) = delete;
    ~concat_rows();

    [[nodiscard]] buffer_handle join(const buffer_handle& left, const buffer_handle& right);
    [[nodiscard]] buffer_handle join(const buffer_handle& left, std::int64_t value);
    [[nodiscard]] buffer_handle join(std::int64_t value, const buffer_handle& right);

    // Rows [0, n) of `column`, each joined with the one value `fixed` (not
    // null; before the row's bytes when `fixed_first`), appended to `out`:
    // a copy of `null` for a null row. One call for all the rows, so that
    // the loop keeps the fixed bytes and the arena's next piece at hand.
    void join_each(const buffer_handle* column, std::size_t n, const buffer_handle& fixed, bool fixed_first,
                   const buffer_handle& null, column_vector<buffer_handle>& out);
    void join_each(const buffer_handle* column, std::size_t n, std::int64_t fixed, bool fixed_first,
                   const buffer_handle& null, column_vector<buffer_handle>& out);

private:
    struct arena;

    buffer_handle joined(std::string_view first, std::string_view second);
    template <bool FixedFirst>
    void join_each_with(const buffer_handle* column, std::size_t n, std::string_view fixed, const buffer_handle& null,
                        column_vector<buffer_handle>& out);

    std::shared_ptr<arena> arena_;
};

} // namespace zdr::query
