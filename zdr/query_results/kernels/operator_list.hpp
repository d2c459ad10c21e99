// Every column operator, once: the stem of its entry names and the node tag
// its entries take. The declarations of the kernel entries
// (kernel_entries.hpp), the drivers and the entry points
// (column_operators.hpp) are made from these lists.
//
// An operator is a record in ops/<stem>.hpp:
//
//   struct <stem> {
//       using tag = <node tag>;                       // what the entries take
//       static constexpr std::string_view name;       // the stem
//       static constexpr std::string_view printed;    // as query text writes it
//       static constexpr result_rule rule;            // executor/result_rules.hpp
//       <out> apply(<left value>, <right value>) const;   // binary, or
//       <out> apply(<value>) const;                        // unary
//   };
//
// with one `apply` for each pair of value types (or value type) that has a
// kernel; every other storage pair is refused by the executor without a
// line of code. An operator without any `apply` refuses everything. Its
// family source (kernels/<family>.cpp) instantiates the entries and the
// driver with ZDR_QUERY_BINARY_OPERATOR or ZDR_QUERY_UNARY_OPERATOR.
#pragma once

// X(stem, tag)
#define ZDR_QUERY_BINARY_OPERATORS(X)                                                                                  \
    X(equal, equal)                                                                                                    \
    X(not_equal, not_equal)                                                                                            \
    X(less, less)                                                                                                      \
    X(greater, greater)                                                                                                \
    X(less_equal, less_equal)                                                                                          \
    X(greater_equal, greater_equal)                                                                                    \
    X(plus, plus)                                                                                                      \
    X(minus, minus)                                                                                                    \
    X(times, times)                                                                                                    \
    X(divide, divide)                                                                                                  \
    X(modulus, modulus)                                                                                                \
    X(bitwise_and, bitwise_and)                                                                                        \
    X(concat, concat)                                                                                                  \
    X(logarithm, logarithm)                                                                                            \
    X(power, power)                                                                                                    \
    X(has_null, has_null)                                                                                              \
    X(has_null_2, has_null)

#define ZDR_QUERY_ROUNDING_OPERATORS(X, mode)                                                                          \
    X(rounding_##mode##_digits0, rounding_zero_digits)                                                                 \
    X(rounding_##mode##_posdigits, rounding_positive_digits)                                                           \
    X(rounding_##mode##_negdigits, rounding_negative_digits)

#define ZDR_QUERY_UNARY_OPERATORS(X)                                                                                   \
    X(negation, negation)                                                                                              \
    X(logn, logn)                                                                                                      \
    X(exponential, exponential)                                                                                        \
    X(has_value, has_value)                                                                                            \
    X(has_value_2, has_value)                                                                                          \
    ZDR_QUERY_ROUNDING_OPERATORS(X, round)                                                                             \
    ZDR_QUERY_ROUNDING_OPERATORS(X, floor)                                                                             \
    ZDR_QUERY_ROUNDING_OPERATORS(X, ceil)                                                                              \
    ZDR_QUERY_ROUNDING_OPERATORS(X, inward)                                                                            \
    ZDR_QUERY_ROUNDING_OPERATORS(X, outward)
