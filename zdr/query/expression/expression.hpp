// The value expression of the query language: a select-list item and every
// operand inside it.
//
// A tagged union of 44 alternatives. The tag (1-based, tag() below) is the
// shared vocabulary of the whole query engine: every switch on the kind of a
// value expression uses it. Tag 0 means "no alternative" (a value whose
// construction or assignment threw) and is never handed to a visitor.
//
//   1 null             2 int64            3 double          4 timestamp
//   5 string           6 column (identifier)
//   7-20  unary nodes:  cast lookup ip aggregation_op agg_timestamp
//         transformation_op negation exponential logn window_op rounding
//         at_time_zone has_value quantile
//   21-42 binary nodes: equal not_equal less less_equal greater greater_equal
//         covariance correlation logarithm power slope plus minus times divide
//         modulus bitwise_and concat has_null time_weighted_avg lead_op lag_op
//   43 ternary conditional (IF first THEN second ELSE third)
//   44 sub_select
//
// Literals and identifiers are held in place; nodes through shared pointers,
// so a copy shares every node (clone_expression makes a tree that shares
// none). A moved-from value keeps its tag with an emptied payload. Copy
// assignment copies first, so a failed copy leaves the target unchanged;
// move assignment to itself changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "zdr/query/expression/sub_select.hpp"
#include "zdr/query/expression/variant_support.hpp"
#include "zdr/query_results/identifier.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

struct expression;

using expression_storage = std::variant<null_value,                                 // 1
                                        std::int64_t,                               // 2
                                        double,                                     // 3
                                        zdr::timespec,                              // 4
                                        std::string,                                // 5
                                        identifier,                                 // 6
                                        unary_node<expression, cast>,               // 7
                                        unary_node<expression, lookup>,             // 8
                                        unary_node<expression, ip>,                 // 9
                                        unary_node<expression, aggregation_op>,     // 10
                                        unary_node<expression, agg_timestamp>,      // 11
                                        unary_node<expression, transformation_op>,  // 12
                                        unary_node<expression, negation>,           // 13
                                        unary_node<expression, exponential>,        // 14
                                        unary_node<expression, logn>,               // 15
                                        unary_node<expression, window_op>,          // 16
                                        unary_node<expression, rounding>,           // 17
                                        unary_node<expression, at_time_zone>,       // 18
                                        unary_node<expression, has_value>,          // 19
                                        unary_node<expression, quantile>,           // 20
                                        binary_node<expression, equal>,             // 21
                                        binary_node<expression, not_equal>,         // 22
                                        binary_node<expression, less>,              // 23
                                        binary_node<expression, less_equal>,        // 24
                                        binary_node<expression, greater>,           // 25
                                        binary_node<expression, greater_equal>,     // 26
                                        binary_node<expression, covariance>,        // 27
                                        binary_node<expression, correlation>,       // 28
                                        binary_node<expression, logarithm>,         // 29
                                        binary_node<expression, power>,             // 30
                                        binary_node<expression, slope>,             // 31
                                        binary_node<expression, plus>,              // 32
                                        binary_node<expression, minus>,             // 33
                                        binary_node<expression, times>,             // 34
                                        binary_node<expression, divide>,            // 35
                                        binary_node<expression, modulus>,           // 36
                                        binary_node<expression, bitwise_and>,       // 37
                                        binary_node<expression, concat>,            // 38
                                        binary_node<expression, has_null>,          // 39
                                        binary_node<expression, time_weighted_avg>, // 40
                                        binary_node<expression, lead_op>,           // 41
                                        binary_node<expression, lag_op>,            // 42
                                        ternary_node<expression, conditional>,      // 43
                                        std::shared_ptr<sub_select>>;               // 44

static_assert(std::variant_size_v<expression_storage> == 44);

struct expression : expression_storage {
    using expression_storage::expression_storage;

    expression() noexcept = default; // null
    expression(const expression&) = default;
    expression(expression&&) noexcept = default;
    ~expression() = default;

    expression& operator=(const expression& other)
    {
        if (this != &other) {
            expression copy(other);
            storage() = std::move(copy.storage());
        }
        return *this;
    }

    expression& operator=(expression&& other) noexcept
    {
        if (this != &other) storage() = std::move(other.storage());
        return *this;
    }

    template <class T>
    requires(!std::is_base_of_v<expression_storage, std::remove_cvref_t<T>> &&
             std::is_constructible_v<expression_storage, T&&>) expression&
    operator=(T&& value)
    {
        expression made(std::forward<T>(value));
        storage() = std::move(made.storage());
        return *this;
    }

    // 1..44, 0 when no alternative is held.
    [[nodiscard]] std::uint8_t tag() const noexcept
    {
        return valueless_by_exception() ? 0 : static_cast<std::uint8_t>(index() + 1);
    }

    [[nodiscard]] expression_storage& storage() noexcept { return *this; }
    [[nodiscard]] const expression_storage& storage() const noexcept { return *this; }

    // Same tag and equal payloads; nodes by content (operands and payload,
    // not the resolved zone or `columns`), doubles by == (NaN never equal).
    friend bool operator==(const expression& a, const expression& b) noexcept;
};

// The tag under which `T` (a literal type, a node pointer type) is held.
template <class T>
inline constexpr std::uint8_t
    expression_tag_of = static_cast<std::uint8_t>(detail::alternative_index<T, expression_storage>::value + 1);

// The node type held under tag N (N in 7..43): std::variant_alternative_t<N - 1, expression_storage>::element_type.
template <std::uint8_t N>
using expression_alternative = std::variant_alternative_t<N - 1, expression_storage>;

namespace value_tag {
inline constexpr std::uint8_t null = 1;
inline constexpr std::uint8_t integer = 2;
inline constexpr std::uint8_t floating = 3;
inline constexpr std::uint8_t timestamp = 4;
inline constexpr std::uint8_t string = 5;
inline constexpr std::uint8_t column = 6;
inline constexpr std::uint8_t cast = 7;
inline constexpr std::uint8_t lookup = 8;
inline constexpr std::uint8_t ip = 9;
inline constexpr std::uint8_t aggregation = 10;
inline constexpr std::uint8_t agg_timestamp = 11;
inline constexpr std::uint8_t transformation = 12;
inline constexpr std::uint8_t negation = 13;
inline constexpr std::uint8_t exponential = 14;
inline constexpr std::uint8_t logn = 15;
inline constexpr std::uint8_t window = 16;
inline constexpr std::uint8_t rounding = 17;
inline constexpr std::uint8_t at_time_zone = 18;
inline constexpr std::uint8_t has_value = 19;
inline constexpr std::uint8_t quantile = 20;
inline constexpr std::uint8_t equal = 21;
inline constexpr std::uint8_t not_equal = 22;
inline constexpr std::uint8_t less = 23;
inline constexpr std::uint8_t less_equal = 24;
inline constexpr std::uint8_t greater = 25;
inline constexpr std::uint8_t greater_equal = 26;
inline constexpr std::uint8_t covariance = 27;
inline constexpr std::uint8_t correlation = 28;
inline constexpr std::uint8_t logarithm = 29;
inline constexpr std::uint8_t power = 30;
inline constexpr std::uint8_t slope = 31;
inline constexpr std::uint8_t plus = 32;
inline constexpr std::uint8_t minus = 33;
inline constexpr std::uint8_t times = 34;
inline constexpr std::uint8_t divide = 35;
inline constexpr std::uint8_t modulus = 36;
inline constexpr std::uint8_t bitwise_and = 37;
inline constexpr std::uint8_t concat = 38;
inline constexpr std::uint8_t has_null = 39;
inline constexpr std::uint8_t time_weighted_avg = 40;
inline constexpr std::uint8_t lead = 41;
inline constexpr std::uint8_t lag = 42;
inline constexpr std::uint8_t if_then_else = 43;
inline constexpr std::uint8_t sub_select = 44;

inline constexpr bool is_unary(std::uint8_t t) noexcept { return t >= 7 && t <= 20; }
inline constexpr bool is_binary(std::uint8_t t) noexcept { return t >= 21 && t <= 42; }
} // namespace value_tag

} // namespace zdr::query
