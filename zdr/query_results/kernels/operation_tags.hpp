// Operation tags of expression nodes and the payloads they carry.
//
// A node is `unary_operation<E, Op>`, `binary_operation<E, Op>` or
// `ternary_operation<E, Op>` (operation_nodes.hpp); `Op` names the operation
// and holds its extra data. Tags without data are empty types. One tag may
// serve both expression sides (`equal`, `cast`, `at_time_zone`, ...).
//
// Payload equality (used by expression equality) compares every field that
// names the operation, except the resolved time zone, which follows from the
// zone name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/timespec.hpp"

namespace date {
class time_zone;
}

namespace zdr::query {

// The aggregation kind of aggregation, window and sub-select payloads.
using aggregation_code = zdr::aggregation_type;

inline constexpr aggregation_code aggregation_none = zdr::aggregation_type::none;
inline constexpr aggregation_code aggregation_count = zdr::aggregation_type::count;

enum class cast_kind : std::int8_t {
    none = 0,
    epoch_ns = 1,
    epoch_us = 2,
    epoch_ms = 3,
    epoch_s = 4,
};

enum class rounding_mode : std::int8_t {
    nearest = 0,
    floor = 1,
    ceil = 2,
    inward = 3,
    outward = 4,
};

enum class transformation_kind : std::uint8_t {
    none = 0,
    moving_average = 1,
    cumulative_sum = 2,
    moving_sum = 3,
    moving_min = 4,
    moving_max = 5,
    cumulative_product = 6,
    exponential_moving_average = 7,
    macd = 8,
    rsi = 9,
};

// A further argument of a transformation: a row count, a span, or a column name.
using transformation_argument = std::variant<std::uint64_t, zdr::time::duration, std::string>;
using transformation_arguments = boost::container::small_vector<transformation_argument, 1>;

// RANGE(begin, end) of a window.
struct range_clause {
    // An offset from the row's own timestamp ("$timestamp - 1h").
    struct timestamp_offset {
        zdr::time::duration offset{};

        friend bool operator==(const timestamp_offset&, const timestamp_offset&) noexcept = default;
    };

    // Unbounded (the default), relative to the row, an absolute time, a span.
    using bound = std::variant<std::monostate, timestamp_offset, zdr::timespec, zdr::time::duration>;

    bound begin;
    bound end;

    friend bool operator==(const range_clause&, const range_clause&) noexcept = default;
};

using window_bound = range_clause::bound;
using partition_clause = std::vector<std::string>;

// Same kind, and for the kinds with data equal data; two unbounded bounds are equal.
[[nodiscard]] inline bool window_bounds_equal(const window_bound& a, const window_bound& b) noexcept { return a == b; }

// OVER(...): a named window of the WINDOW clause, or an inline one.
struct over_clause {
    std::string name; // empty for an inline window
    partition_clause partition_by;
    range_clause range;

    friend bool operator==(const over_clause&, const over_clause&) = default;
};

// ---- operation tags ----------------------------------------------------

struct cast {
    cast_kind kind = cast_kind::none;
    friend bool operator==(const cast&, const cast&) noexcept = default;
};

inline constexpr std::uint8_t no_column_type = 255;

struct lookup {
    std::uint8_t type = no_column_type; // column type code of the result, 255 when none was given
    friend bool operator==(const lookup&, const lookup&) noexcept = default;
};

struct aggregation_op {
    aggregation_code aggregation = aggregation_none;
    friend bool operator==(const aggregation_op&, const aggregation_op&) noexcept = default;
};

struct transformation_op {
    transformation_kind kind = transformation_kind::none;
    transformation_arguments arguments;
    friend bool operator==(const transformation_op&, const transformation_op&) = default;
};

struct window_op {
    aggregation_code aggregation = aggregation_none;
    over_clause over;
    friend bool operator==(const window_op&, const window_op&) = default;
};

struct rounding {
    rounding_mode mode = rounding_mode::nearest;
    std::int32_t digits = 0;
    friend bool operator==(const rounding&, const rounding&) noexcept = default;
};

struct at_time_zone {
    std::string zone;                               // as written
    const date::time_zone* resolved_zone = nullptr; // set by statement analysis

    friend bool operator==(const at_time_zone& a, const at_time_zone& b) noexcept { return a.zone == b.zone; }
};

struct has_value {
    std::uint8_t negated = 0; // non-zero: has_no_value
    friend bool operator==(const has_value&, const has_value&) noexcept = default;
};

struct has_null {
    std::uint8_t negated = 0; // non-zero: has_no_null
    friend bool operator==(const has_null&, const has_null&) noexcept = default;
};

struct quantile {
    double value = 0; // the requested fraction
    friend bool operator==(const quantile&, const quantile&) noexcept = default;
};

// LEAD and LAG: `left` is the value, `right` the default.
struct lead_op {
    std::uint64_t offset = 1;
    over_clause over;
    friend bool operator==(const lead_op&, const lead_op&) = default;
};

struct lag_op {
    std::uint64_t offset = 1;
    over_clause over;
    friend bool operator==(const lag_op&, const lag_op&) = default;
};

#define ZDR_QUERY_EMPTY_TAG(name)                                                                                      \
    struct name {                                                                                                      \
        friend constexpr bool operator==(name, name) noexcept { return true; }                                         \
    }

ZDR_QUERY_EMPTY_TAG(ip);
ZDR_QUERY_EMPTY_TAG(agg_timestamp);
ZDR_QUERY_EMPTY_TAG(negation); // arithmetic minus
ZDR_QUERY_EMPTY_TAG(exponential);
ZDR_QUERY_EMPTY_TAG(logn);
ZDR_QUERY_EMPTY_TAG(equal);
ZDR_QUERY_EMPTY_TAG(not_equal);
ZDR_QUERY_EMPTY_TAG(less);
ZDR_QUERY_EMPTY_TAG(less_equal);
ZDR_QUERY_EMPTY_TAG(greater);
ZDR_QUERY_EMPTY_TAG(greater_equal);
ZDR_QUERY_EMPTY_TAG(covariance);
ZDR_QUERY_EMPTY_TAG(correlation);
ZDR_QUERY_EMPTY_TAG(logarithm);
ZDR_QUERY_EMPTY_TAG(power);
ZDR_QUERY_EMPTY_TAG(slope);
ZDR_QUERY_EMPTY_TAG(plus);
ZDR_QUERY_EMPTY_TAG(minus);
ZDR_QUERY_EMPTY_TAG(times);
ZDR_QUERY_EMPTY_TAG(divide);
ZDR_QUERY_EMPTY_TAG(modulus);
ZDR_QUERY_EMPTY_TAG(bitwise_and);
ZDR_QUERY_EMPTY_TAG(concat);
ZDR_QUERY_EMPTY_TAG(time_weighted_avg);
ZDR_QUERY_EMPTY_TAG(conditional); // IF first THEN second ELSE third
ZDR_QUERY_EMPTY_TAG(and_);
ZDR_QUERY_EMPTY_TAG(or_);
ZDR_QUERY_EMPTY_TAG(not_);
ZDR_QUERY_EMPTY_TAG(is_null);
ZDR_QUERY_EMPTY_TAG(match);
ZDR_QUERY_EMPTY_TAG(no_match);
ZDR_QUERY_EMPTY_TAG(insensitive_match);
ZDR_QUERY_EMPTY_TAG(no_insensitive_match);
ZDR_QUERY_EMPTY_TAG(in_);

#undef ZDR_QUERY_EMPTY_TAG

// How an operation reads in a message ("Operator '+' does not accept ...").
template <typename Op>
constexpr std::string_view operation_text()
{
    if constexpr (std::is_same_v<Op, equal>)
        return "=";
    else if constexpr (std::is_same_v<Op, not_equal>)
        return "!=";
    else if constexpr (std::is_same_v<Op, less>)
        return "<";
    else if constexpr (std::is_same_v<Op, less_equal>)
        return "<=";
    else if constexpr (std::is_same_v<Op, greater>)
        return ">";
    else if constexpr (std::is_same_v<Op, greater_equal>)
        return ">=";
    else if constexpr (std::is_same_v<Op, logarithm>)
        return "log";
    else if constexpr (std::is_same_v<Op, power>)
        return "power";
    else if constexpr (std::is_same_v<Op, plus>)
        return "+";
    else if constexpr (std::is_same_v<Op, minus>)
        return "-";
    else if constexpr (std::is_same_v<Op, times>)
        return "*";
    else if constexpr (std::is_same_v<Op, divide>)
        return "/";
    else if constexpr (std::is_same_v<Op, modulus>)
        return "%";
    else if constexpr (std::is_same_v<Op, bitwise_and>)
        return "&";
    else if constexpr (std::is_same_v<Op, concat>)
        return "||";
    else if constexpr (std::is_same_v<Op, has_null>)
        return "has_null";
    else if constexpr (std::is_same_v<Op, negation>)
        return "-";
    else if constexpr (std::is_same_v<Op, exponential>)
        return "exp";
    else if constexpr (std::is_same_v<Op, logn>)
        return "ln";
    else if constexpr (std::is_same_v<Op, has_value>)
        return "has_value";
    else if constexpr (std::is_same_v<Op, rounding>)
        return "round";
    else if constexpr (std::is_same_v<Op, cast>)
        return "cast";
    else if constexpr (std::is_same_v<Op, ip>)
        return "ip";
    else if constexpr (std::is_same_v<Op, at_time_zone>)
        return "AT TIME ZONE";
    else if constexpr (std::is_same_v<Op, match>)
        return "LIKE";
    else if constexpr (std::is_same_v<Op, no_match>)
        return "NOT LIKE";
    else if constexpr (std::is_same_v<Op, insensitive_match>)
        return "ILIKE";
    else if constexpr (std::is_same_v<Op, no_insensitive_match>)
        return "NOT ILIKE";
    else if constexpr (std::is_same_v<Op, in_>)
        return "IN";
    else
        return "operator";
}

} // namespace zdr::query
