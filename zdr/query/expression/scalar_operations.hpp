// Element-wise operations on single values, shared by predicate evaluation
// (once per row) and constant folding (once per constant pair).
//
// Stateless function objects: usable from any thread, cheap to pass by value
// into row kernels. They live in their own namespace: the column operators
// have free functions named double_less and double_less_equal in zdr::query
// with the tolerant ordering of doubles, which is not this one.
#pragma once

#include <cstdint>
#include <string>

namespace zdr::query::scalar {

// Ordering of doubles for the row filters. A NaN (the null double) on either
// side never satisfies the test; otherwise the plain IEEE comparison holds:
// no tolerance, unlike the equality of doubles, and -0.0 equals 0.0.
struct double_less {
    [[nodiscard]] bool operator()(const double& left, const double& right) const noexcept;
};

struct double_less_equal {
    [[nodiscard]] bool operator()(const double& left, const double& right) const noexcept;
};

// Concatenation where one or both operands are int64 numbers written in
// decimal ("-" and the digits, nothing else). The smallest int64 is written
// as its number: the caller decides about nulls before it calls.
struct concat_values {
    [[nodiscard]] std::string operator()(const std::int64_t& left, const std::int64_t& right) const;
    [[nodiscard]] std::string operator()(const std::int64_t& left, const std::string& right) const;
    [[nodiscard]] std::string operator()(const std::string& left, const std::int64_t& right) const;
};

} // namespace zdr::query::scalar
