// The condition expression of the query language: WHERE, PREWHERE and the
// other filter clauses, with IN, pattern and null tests.
//
// A tagged union of 41 alternatives; the tag (1-based, tag() below) is what
// every switch on a condition's kind uses, and tag - 1 is the index byte of
// the condition's wire encoding, so the order below is fixed.
//
//   1 null        2 int64       3 double       4 boolean     5 timestamp
//   6 string      7 regex_literal              8 column (identifier)
//   9 find_request
//   10-13 ordered sets of int64, double, timestamp, string (shared)
//   14 and  15 or  16 equal  17 not_equal  18 less  19 less_equal  20 greater
//   21 greater_equal                                  (binary nodes)
//   22 not  23 cast  24 aggregation_op  25 agg_timestamp  26 negation (unary)
//   27 plus 28 minus 29 times 30 divide 31 modulus 32 bitwise_and 33 match
//   34 no_match 35 insensitive_match 36 no_insensitive_match 37 in 38 concat
//                                                     (binary nodes)
//   39 is_null  40 at_time_zone                       (unary nodes)
//   41 sub_select: a value the cluster computes for the client (one
//      aggregate of another table over a time range); it has no wire form,
//      so it is replaced by its value, or evaluated on the client, before a
//      condition is sent anywhere
//
// The same operation has different tags on the two sides (equal is 16 here
// and 21 among value expressions). Copies share nodes, sets and compiled
// patterns; literals, identifiers and FIND requests are copied.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "zdr/query/expression/find_request.hpp"
#include "zdr/query/expression/ordered_set.hpp"
#include "zdr/query/expression/regex_literal.hpp"
#include "zdr/query/expression/sub_select.hpp"
#include "zdr/query/expression/variant_support.hpp"
#include "zdr/query_results/column/identifier.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

struct conditional_expression;

using conditional_storage = std::variant<null_value,                                                // 1
                                         std::int64_t,                                              // 2
                                         double,                                                    // 3
                                         bool,                                                      // 4
                                         zdr::timespec,                                             // 5
                                         std::string,                                               // 6
                                         regex_literal,                                             // 7
                                         identifier,                                                // 8
                                         find_request,                                              // 9
                                         std::shared_ptr<ordered_set<std::int64_t>>,                // 10
                                         std::shared_ptr<ordered_set<double>>,                      // 11
                                         std::shared_ptr<ordered_set<zdr::timespec>>,               // 12
                                         std::shared_ptr<ordered_set<std::string>>,                 // 13
                                         binary_node<conditional_expression, and_>,                 // 14
                                         binary_node<conditional_expression, or_>,                  // 15
                                         binary_node<conditional_expression, equal>,                // 16
                                         binary_node<conditional_expression, not_equal>,            // 17
                                         binary_node<conditional_expression, less>,                 // 18
                                         binary_node<conditional_expression, less_equal>,           // 19
                                         binary_node<conditional_expression, greater>,              // 20
                                         binary_node<conditional_expression, greater_equal>,        // 21
                                         unary_node<conditional_expression, not_>,                  // 22
                                         unary_node<conditional_expression, cast>,                  // 23
                                         unary_node<conditional_expression, aggregation_op>,        // 24
                                         unary_node<conditional_expression, agg_timestamp>,         // 25
                                         unary_node<conditional_expression, negation>,              // 26
                                         binary_node<conditional_expression, plus>,                 // 27
                                         binary_node<conditional_expression, minus>,                // 28
                                         binary_node<conditional_expression, times>,                // 29
                                         binary_node<conditional_expression, divide>,               // 30
                                         binary_node<conditional_expression, modulus>,              // 31
                                         binary_node<conditional_expression, bitwise_and>,          // 32
                                         binary_node<conditional_expression, match>,                // 33
                                         binary_node<conditional_expression, no_match>,             // 34
                                         binary_node<conditional_expression, insensitive_match>,    // 35
                                         binary_node<conditional_expression, no_insensitive_match>, // 36
                                         binary_node<conditional_expression, in_>,                  // 37
                                         binary_node<conditional_expression, concat>,               // 38
                                         unary_node<conditional_expression, is_null>,               // 39
                                         unary_node<conditional_expression, at_time_zone>,          // 40
                                         std::shared_ptr<sub_select>>;                              // 41

static_assert(std::variant_size_v<conditional_storage> == 41);

struct conditional_expression : conditional_storage {
    using conditional_storage::conditional_storage;

    conditional_expression() noexcept = default; // null
    conditional_expression(const conditional_expression&) = default;
    conditional_expression(conditional_expression&&) noexcept = default;
    ~conditional_expression() = default;

    conditional_expression& operator=(const conditional_expression& other)
    {
        if (this != &other) {
            conditional_expression copy(other);
            storage() = std::move(copy.storage());
        }
        return *this;
    }

    conditional_expression& operator=(conditional_expression&& other) noexcept
    {
        if (this != &other) storage() = std::move(other.storage());
        return *this;
    }

    template <class T>
    requires(!std::is_base_of_v<conditional_storage, std::remove_cvref_t<T>> &&
             std::is_constructible_v<conditional_storage, T&&>) conditional_expression&
    operator=(T&& value)
    {
        conditional_expression made(std::forward<T>(value));
        storage() = std::move(made.storage());
        return *this;
    }

    // 1..41, 0 when no alternative is held.
    [[nodiscard]] std::uint8_t tag() const noexcept
    {
        return valueless_by_exception() ? 0 : static_cast<std::uint8_t>(index() + 1);
    }

    [[nodiscard]] conditional_storage& storage() noexcept { return *this; }
    [[nodiscard]] const conditional_storage& storage() const noexcept { return *this; }

    // Same tag and equal payloads: doubles by == (a NaN is never equal),
    // patterns by flag and text, sets element by element, nodes by content
    // (operands left before right; the cast kind, aggregation code and zone
    // name; never `columns` or the resolved zone).
    friend bool operator==(const conditional_expression& a, const conditional_expression& b) noexcept;
};

[[nodiscard]] inline bool conditional_expression_equals(const conditional_expression& a,
                                                        const conditional_expression& b) noexcept
{
    return a == b;
}

template <class T>
inline constexpr std::uint8_t
    conditional_tag_of = static_cast<std::uint8_t>(detail::alternative_index<T, conditional_storage>::value + 1);

template <std::uint8_t N>
using conditional_alternative = std::variant_alternative_t<N - 1, conditional_storage>;

namespace condition_tag {
inline constexpr std::uint8_t null = 1;
inline constexpr std::uint8_t integer = 2;
inline constexpr std::uint8_t floating = 3;
inline constexpr std::uint8_t boolean = 4;
inline constexpr std::uint8_t timestamp = 5;
inline constexpr std::uint8_t string = 6;
inline constexpr std::uint8_t pattern = 7;
inline constexpr std::uint8_t column = 8;
inline constexpr std::uint8_t find = 9;
inline constexpr std::uint8_t integer_set = 10;
inline constexpr std::uint8_t floating_set = 11;
inline constexpr std::uint8_t timestamp_set = 12;
inline constexpr std::uint8_t string_set = 13;
inline constexpr std::uint8_t and_ = 14;
inline constexpr std::uint8_t or_ = 15;
inline constexpr std::uint8_t equal = 16;
inline constexpr std::uint8_t not_equal = 17;
inline constexpr std::uint8_t less = 18;
inline constexpr std::uint8_t less_equal = 19;
inline constexpr std::uint8_t greater = 20;
inline constexpr std::uint8_t greater_equal = 21;
inline constexpr std::uint8_t not_ = 22;
inline constexpr std::uint8_t cast = 23;
inline constexpr std::uint8_t aggregation = 24;
inline constexpr std::uint8_t agg_timestamp = 25;
inline constexpr std::uint8_t negation = 26;
inline constexpr std::uint8_t plus = 27;
inline constexpr std::uint8_t minus = 28;
inline constexpr std::uint8_t times = 29;
inline constexpr std::uint8_t divide = 30;
inline constexpr std::uint8_t modulus = 31;
inline constexpr std::uint8_t bitwise_and = 32;
inline constexpr std::uint8_t match = 33;
inline constexpr std::uint8_t no_match = 34;
inline constexpr std::uint8_t insensitive_match = 35;
inline constexpr std::uint8_t no_insensitive_match = 36;
inline constexpr std::uint8_t in_ = 37;
inline constexpr std::uint8_t concat = 38;
inline constexpr std::uint8_t is_null = 39;
inline constexpr std::uint8_t at_time_zone = 40;
inline constexpr std::uint8_t sub_select = 41;

inline constexpr bool is_binary(std::uint8_t t) noexcept { return (t >= 14 && t <= 21) || (t >= 27 && t <= 38); }
inline constexpr bool is_unary(std::uint8_t t) noexcept { return (t >= 22 && t <= 26) || t == 39 || t == 40; }
} // namespace condition_tag

} // namespace zdr::query
