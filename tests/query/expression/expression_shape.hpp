// Expression trees written out as nested calls, for comparison with
// hand-written expectations:
//   plus(a,times(b,1))  negation(5)  equal(t.c,'x')  conditional(greater(a,1),b,c)
// Payloads go in braces after the name: aggregation{4}(x), cast{3}(x),
// rounding{1,2}(x), at_time_zone{UTC}(x), quantile{0.5}(aggregation{43}(x)),
// transformation{1;10}(x), window{8;w;a,b;<begin>,<end>}(x), lead{2;...}(x,0).
// Literals: NULL, 5, 1.5d, true, 'text', ts(s.ns); columns t.c; sets {1,2};
// patterns r'a.*' (r'...'i without case); sub-selects sub_select{...}.
#pragma once

#include <array>
#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::test {

// Calendar fields and the exact part are never folded into each other, so one day, dur(0,0,1,0,0),
// stays distinct from 86400 seconds, dur(0,0,0,86400,0).
inline std::string duration_shape(const zdr::time::duration& d)
{
    return fmt::format("dur({},{},{},{},{})", d.years, d.months, d.days, d.exact.tv_sec, d.exact.tv_nsec);
}

// Picks the form by variant index, not by type, so the cases must follow the order of the
// alternatives in `window_bound`. The `$timestamp+` prefix keeps index 1 apart from the bare
// duration at index 3, which would otherwise print the same text.
inline std::string bound_shape(const zdr::query::window_bound& bound)
{
    switch (bound.index()) {
    case 0: return "unbounded";
    case 1: return "$timestamp+" + duration_shape(std::get<1>(bound).offset);
    // The nanoseconds are not padded to nine digits: ts(5.7) means second 5 and nanosecond 7, not
    // 5.7 seconds. Literals, sets and sub-selects below use the same form.
    case 2: return fmt::format("ts({}.{})", std::get<2>(bound).tv_sec, std::get<2>(bound).tv_nsec);
    default: return duration_shape(std::get<3>(bound));
    }
}

inline std::string over_shape(const zdr::query::over_clause& over)
{
    // The semicolons are written even when a part has nothing to show, so an unpartitioned window
    // `w` without bounds reads w;;unbounded,unbounded and the fields keep their positions.
    return fmt::format("{};{};{},{}", over.name, fmt::join(over.partition_by, ","), bound_shape(over.range.begin),
                       bound_shape(over.range.end));
}

inline std::string identifier_shape(const zdr::query::identifier& column)
{
    std::string out = column.table_name.empty() ? column.column_name : column.table_name + "." + column.column_name;
    // Keys are quoted and indexes are not, so the key "3" prints ->'3' while the index 3 prints
    // ->3.
    for (const auto& step : column.path) {
        if (const auto* key = std::get_if<std::string>(&step))
            out += "->'" + *key + "'";
        else
            out += "->" + std::to_string(std::get<std::int32_t>(step));
    }
    return out;
}

// The branch is chosen at compile time from the operator's exact type. Enumerations print as their
// numeric value, so renumbering one changes the expected texts. An operator that gains data needs
// a branch here, or trees that differ only in that data would look alike.
template <class Op>
std::string payload_shape(const Op& op)
{
    using namespace zdr::query;
    if constexpr (std::is_same_v<Op, cast>)
        return fmt::format("{{{}}}", static_cast<int>(op.kind));
    else if constexpr (std::is_same_v<Op, lookup>)
        return fmt::format("{{{}}}", op.type);
    else if constexpr (std::is_same_v<Op, aggregation_op>)
        return fmt::format("{{{}}}", static_cast<int>(op.aggregation));
    else if constexpr (std::is_same_v<Op, transformation_op>) {
        std::string args;
        for (const auto& argument : op.arguments) {
            // Each argument brings its own leading semicolon: kind 1 with the argument 10 gives
            // {1;10}, and with no arguments {1}.
            args += ';';
            if (argument.index() == 0)
                args += std::to_string(std::get<0>(argument));
            else if (argument.index() == 1)
                args += duration_shape(std::get<1>(argument));
            else
                args += std::get<2>(argument);
        }
        return fmt::format("{{{}{}}}", static_cast<int>(op.kind), args);
    } else if constexpr (std::is_same_v<Op, window_op>)
        return fmt::format("{{{};{}}}", static_cast<int>(op.aggregation), over_shape(op.over));
    else if constexpr (std::is_same_v<Op, rounding>)
        return fmt::format("{{{},{}}}", static_cast<int>(op.mode), op.digits);
    else if constexpr (std::is_same_v<Op, at_time_zone>)
        return "{" + op.zone + "}";
    else if constexpr (std::is_same_v<Op, has_value> || std::is_same_v<Op, has_null>)
        return fmt::format("{{{}}}", op.negated);
    else if constexpr (std::is_same_v<Op, quantile>)
        return fmt::format("{{{}}}", op.value);
    else if constexpr (std::is_same_v<Op, lead_op> || std::is_same_v<Op, lag_op>)
        return fmt::format("{{{};{}}}", op.offset, over_shape(op.over));
    else
        return "";
}

// Indexed directly by `value.tag()`, so the order must follow the tag numbers of `expression`:
// `cast` is at 7 and `equal` at 21. The slots before `cast` only hold positions. Extra names fail
// to compile, but missing ones leave null pointers at the end, so keep the size and the list in
// step.
inline constexpr std::array<const char*, 45> value_names{
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "cast",
    "lookup",
    "ip",
    "aggregation",
    "agg_timestamp",
    "transformation",
    "negation",
    "exponential",
    "logn",
    "window",
    "rounding",
    "at_time_zone",
    "has_value",
    "quantile",
    "equal",
    "not_equal",
    "less",
    "less_equal",
    "greater",
    "greater_equal",
    "covariance",
    "correlation",
    "logarithm",
    "power",
    "slope",
    "plus",
    "minus",
    "times",
    "divide",
    "modulus",
    "bitwise_and",
    "concat",
    "has_null",
    "time_weighted_avg",
    "lead",
    "lag",
    "conditional",
    "sub_select",
};

// Same scheme for conditions, whose tags are numbered differently: `equal` is at 16 here against
// 21 above, and the names start at 14 with `and_`. A new tag in the middle shifts each name after
// it.
inline constexpr std::array<const char*, 41> condition_names{
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "and_",
    "or_",
    "equal",
    "not_equal",
    "less",
    "less_equal",
    "greater",
    "greater_equal",
    "not_",
    "cast",
    "aggregation",
    "agg_timestamp",
    "negation",
    "plus",
    "minus",
    "times",
    "divide",
    "modulus",
    "bitwise_and",
    "match",
    "no_match",
    "insensitive_match",
    "no_insensitive_match",
    "in_",
    "concat",
    "is_null",
    "at_time_zone",
};

template <class E>
std::string shape(const E& value);

// Types are compared exactly, with no conversion, so a bool prints true rather than 1, and the `d`
// suffix keeps the double 5 apart from the integer 5. Text is not escaped: a quote inside a string
// is printed as it is. A type with no branch gives `?`.
template <class E>
std::string leaf_shape(const auto& held)
{
    using T = std::decay_t<decltype(held)>;
    if constexpr (std::is_same_v<T, zdr::query::null_value>)
        return "NULL";
    else if constexpr (std::is_same_v<T, bool>)
        return held ? "true" : "false";
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return std::to_string(held);
    else if constexpr (std::is_same_v<T, double>)
        return fmt::format("{}d", held);
    else if constexpr (std::is_same_v<T, zdr::timespec>)
        return fmt::format("ts({}.{})", held.tv_sec, held.tv_nsec);
    else if constexpr (std::is_same_v<T, std::string>)
        return "'" + held + "'";
    else if constexpr (std::is_same_v<T, zdr::query::identifier>)
        return identifier_shape(held);
    else if constexpr (std::is_same_v<T, zdr::query::regex_literal>)
        return "r'" + held.pattern + "'" + (held.case_sensitive ? "" : "i");
    else if constexpr (std::is_same_v<T, zdr::query::find_request>)
        return "find";
    else
        return "?";
}

// Visits the stored alternative and sorts it by structure: `values` marks a set, `op` an operator
// node, and what is left apart from sub-selects goes to `leaf_shape`. Operands are printed through
// the same function, so times(b,1) inside a plus is finished before the closing bracket of the
// plus is added.
template <class E>
std::string shape(const E& value)
{
    constexpr bool value_side = std::is_same_v<E, zdr::query::expression>;
    return std::visit(
        [&](const auto& held) -> std::string {
            using T = std::decay_t<decltype(held)>;
            // `held` has a dependent type, so a missing member makes the requirement false and the
            // next branch is tried, instead of failing to compile. One branch thus serves sets of
            // several element types.
            if constexpr (requires { held->values; }) {
                std::string out = "{";
                bool first = true;
                for (const auto& element : held->values) {
                    if (!first) out += ',';
                    first = false;
                    using V = std::decay_t<decltype(element)>;
                    if constexpr (std::is_same_v<V, std::string>)
                        out += "'" + element + "'";
                    else if constexpr (std::is_same_v<V, zdr::timespec>)
                        out += fmt::format("ts({}.{})", element.tv_sec, element.tv_nsec);
                    else if constexpr (std::is_same_v<V, double>)
                        out += fmt::format("{}d", element);
                    else
                        out += std::to_string(element);
                }
                return out + "}";
            } else if constexpr (std::is_same_v<T, std::shared_ptr<zdr::query::sub_select>>) {
                const auto& s = *held;
                std::string begin = s.range_begin.index() == 0
                                        ? identifier_shape(std::get<0>(s.range_begin))
                                        : fmt::format("ts({}.{})", std::get<1>(s.range_begin).tv_sec,
                                                      std::get<1>(s.range_begin).tv_nsec);
                std::string end;
                if (s.range_end.index() == 0)
                    end = identifier_shape(std::get<0>(s.range_end));
                else if (s.range_end.index() == 1)
                    end = fmt::format("ts({}.{})", std::get<1>(s.range_end).tv_sec, std::get<1>(s.range_end).tv_nsec);
                else
                    end = duration_shape(std::get<2>(s.range_end));
                return fmt::format("sub_select{{{};{};{};{};{}}}", static_cast<int>(s.column.aggregation),
                                   identifier_shape(s.column.column), s.table, begin, end);
            } else if constexpr (requires { held->op; }) {
                const std::string name = value_side ? value_names[value.tag()] : condition_names[value.tag()];
                std::string out = name + payload_shape(held->op) + "(";
                // Tells ternary, binary and unary nodes apart by their member names. Operands keep
                // their order, so minus(a,b) and minus(b,a) differ.
                if constexpr (requires { held->third; })
                    out += shape(held->first) + "," + shape(held->second) + "," + shape(held->third);
                else if constexpr (requires { held->right; })
                    out += shape(held->left) + "," + shape(held->right);
                else
                    out += shape(held->operand);
                return out + ")";
            } else {
                return leaf_shape<E>(held);
            }
        },
        value.storage());
}

} // namespace zdr::test
