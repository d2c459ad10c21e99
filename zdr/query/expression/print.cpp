/*
 * Expression trees of both sides are rendered as text by visiting the variant each expression
 * holds. Literals, columns and sets are formatted directly, while a node goes to a node_text
 * overload that picks its form at compile time from the operation type. Operands are rendered
 * first, through text_of, which leads back to the public entry points and so walks the tree
 * recursively. The public helpers further down take operands that are already text, so the same
 * spelling serves callers that have no node at hand. Nothing is cached or shared between calls.
 */
#include "zdr/query/expression/print.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <variant>

#include <boost/container/small_vector.hpp>
#include <fmt/format.h>

#include "zdr/query/expression/names.hpp"
#include "zdr/time/calendar.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace {

// ---- operator texts --------------------------------------------------------

template <class Op>
constexpr std::string_view infix_of = {};
// An operation without a specialization keeps the empty text of the primary template, and
// node_text reads that emptiness as "not an infix operator". A new infix operation therefore needs
// only its line here.
template <>
constexpr std::string_view infix_of<equal> = "=";
template <>
constexpr std::string_view infix_of<not_equal> = "!=";
template <>
constexpr std::string_view infix_of<less> = "<";
template <>
constexpr std::string_view infix_of<less_equal> = "<=";
template <>
constexpr std::string_view infix_of<greater> = ">";
template <>
constexpr std::string_view infix_of<greater_equal> = ">=";
template <>
constexpr std::string_view infix_of<plus> = "+";
template <>
constexpr std::string_view infix_of<minus> = "-";
template <>
constexpr std::string_view infix_of<times> = "*";
template <>
constexpr std::string_view infix_of<divide> = "/";
template <>
constexpr std::string_view infix_of<modulus> = "%";
template <>
constexpr std::string_view infix_of<bitwise_and> = "&";
template <>
constexpr std::string_view infix_of<concat> = "||";
template <>
constexpr std::string_view infix_of<match> = "~";
template <>
constexpr std::string_view infix_of<no_match> = "!~";
template <>
constexpr std::string_view infix_of<insensitive_match> = "~*";
template <>
constexpr std::string_view infix_of<no_insensitive_match> = "!~*";
template <>
constexpr std::string_view infix_of<and_> = "and";
template <>
constexpr std::string_view infix_of<or_> = "or";
// There is no text for a negated membership, as that is a not_ node over an in_ node: for the
// value 5 and the set of 1 and 2 it prints as not (5 in {1, 2}).
template <>
constexpr std::string_view infix_of<in_> = "in";

// Binary operations printed as calls: covariance(a,b).
template <class Op>
constexpr std::string_view binary_call_of = {};
// Consulted only after infix_of turns out empty, so an operation given both texts would print as
// infix.
template <>
constexpr std::string_view binary_call_of<covariance> = "covariance";
template <>
constexpr std::string_view binary_call_of<correlation> = "correlation";
template <>
constexpr std::string_view binary_call_of<logarithm> = "log";
template <>
constexpr std::string_view binary_call_of<power> = "power";
template <>
constexpr std::string_view binary_call_of<slope> = "slope";
template <>
constexpr std::string_view binary_call_of<lead_op> = "lead";
template <>
constexpr std::string_view binary_call_of<lag_op> = "lag";

// Unary operations printed as calls: exp(a).
template <class Op>
constexpr std::string_view unary_call_of = {};
// The last resort for unary operations, after those with their own branch in node_text and those
// with a prefix text.
template <>
constexpr std::string_view unary_call_of<ip> = "ip";
template <>
constexpr std::string_view unary_call_of<exponential> = "exp";
template <>
constexpr std::string_view unary_call_of<logn> = "ln";

// Prefix operators: -a, not a, is null a.
template <class Op>
constexpr std::string_view prefix_of = {};
// Symbols are joined directly to the operand and words get a space; prefix() decides by the first
// character.
template <>
constexpr std::string_view prefix_of<negation> = "-";
template <>
constexpr std::string_view prefix_of<not_> = "not";
template <>
constexpr std::string_view prefix_of<is_null> = "is null";

bool starts_with_letter(std::string_view op) noexcept
{
    // The emptiness test must come first, because front() of an empty view is undefined. The cast
    // matters too: isalpha is undefined for a negative char.
    return !op.empty() && std::isalpha(static_cast<unsigned char>(op.front()));
}

// The parentheses are unconditional, so the grouping of the tree shows without knowing any
// precedence: 1 + 2 * 3 prints as (1+(2*3)). Word operators need the spaces, or "and" would run
// into its operands.
std::string infix(std::string_view op, std::string_view left, std::string_view right)
{
    if (starts_with_letter(op)) return fmt::format("({1} {0} {2})", op, left, right);
    return fmt::format("({1}{0}{2})", op, left, right);
}

std::string prefix(std::string_view op, std::string_view operand)
{
    if (starts_with_letter(op)) return fmt::format("{0} {1}", op, operand);
    return fmt::format("{0}{1}", op, operand);
}

// The two overloads let the node templates below render an operand without knowing which side it
// belongs to.
std::string text_of(const expression& value) { return expression_to_string(value); }

std::string text_of(const conditional_expression& value) { return conditional_expression_to_string(value); }

std::string double_text(double value)
{
    // The explicit test gives every NaN one spelling; the formatter would show the sign bit as
    // "-nan". Other values get six digits after the point, so 0.5 prints as 0.500000.
    if (std::isnan(value)) return "nan";
    return fmt::format("{:f}", value);
}

// The operand of the aggregation that has_value, quantile and has_null wrap,
// and that aggregation's code; a bare operand stands for itself.
struct inner_aggregation {
    std::string operand;
    aggregation_code aggregation = aggregation_none;
};

// Looks one level down only. When the value is an aggregation node, its operand and code come back
// separately, so the caller can place or drop the aggregation; otherwise the whole value is
// rendered with aggregation_none.
inner_aggregation inner_of(const expression& value)
{
    // The second test covers an empty node pointer, which then falls through to text_of and yields
    // an empty operand text.
    if (const auto* node = std::get_if<unary_node<expression, aggregation_op>>(&value.storage()); node && *node)
        return {text_of((*node)->operand), (*node)->op.aggregation};
    return {text_of(value), aggregation_none};
}

std::string rounding_text(const rounding& op, std::string_view operand)
{
    const std::string_view name = rounding_function_name(op.mode);
    const std::string_view word = rounding_mode_word(op.mode);
    // The short form needs both defaults. With a mode word the digits are written even when they
    // are 0, so the word always stays the third argument: name(x,0,word), against name(x,2) for
    // two digits and no word.
    if (op.digits == 0 && word.empty()) return fmt::format("{}({})", name, operand);
    std::string arguments = fmt::format("{}", op.digits);
    if (!word.empty()) {
        arguments += ',';
        arguments += word;
    }
    return fmt::format("{}({},{})", name, operand, arguments);
}

std::string transformation_argument_text(const transformation_argument& argument)
{
    // The cases follow the order of the variant's alternatives: a plainly formatted value, a
    // duration, a string. Reordering the variant would change what is read here.
    switch (argument.index()) {
    case 0: return fmt::format("{}", std::get<0>(argument));
    case 1: return duration_to_string(std::get<1>(argument));
    default: return std::get<2>(argument);
    }
}

// Elements are spelled differently from literals outside a set. Strings are put in double quotes
// with special characters escaped, where a literal gets single quotes, and a double is written in
// its shortest form: 0.5 here, 0.500000 as a literal.
template <class T>
std::string set_element_text(const T& value)
{
    if constexpr (std::is_same_v<T, zdr::timespec>)
        return fmt::format("{}.{}", value.tv_sec, value.tv_nsec);
    else if constexpr (std::is_same_v<T, std::string>)
        return fmt::format("{:?}", value);
    else
        return fmt::format("{}", value);
}

template <class T>
std::string set_text(const std::shared_ptr<ordered_set<T>>& set)
{
    std::string out = "{";
    // A null set prints as {}, the same as an empty one. The elements come in the set's own order,
    // so the text does not depend on the order in which the list was written.
    if (set) {
        bool first = true;
        for (const T& value : set->values) {
            if (!first) out += ", ";
            first = false;
            out += set_element_text(value);
        }
    }
    out += '}';
    return out;
}

// ---- node texts ----------------------------------------------------------

template <class E, class Op>
std::string node_text(const unary_operation<E, Op>& node)
{
    // These two come before the general branch because they must not render the operand whole: a
    // wrapped aggregation would otherwise show up inside it. has_value leaves the aggregation out,
    // and quantile moves it to its third argument.
    if constexpr (std::is_same_v<Op, has_value>) {
        const std::string_view name = node.op.negated ? "has_no_value" : "has_value";
        return fmt::format("{}({})", name, inner_of(node.operand).operand);
    } else if constexpr (std::is_same_v<Op, quantile>) {
        const inner_aggregation inner = inner_of(node.operand);
        return fmt::format("{}({}, {}, {})", "quantile", inner.operand, node.op.value,
                           aggregation_text(inner.aggregation));
    } else {
        const std::string operand = text_of(node.operand);
        if constexpr (std::is_same_v<Op, cast>)
            return cast_to_string(node.op.kind, operand);
        else if constexpr (std::is_same_v<Op, lookup>) {
            // The type is shown only when one was given, so lookup(x) and lookup(x, TYPE) stay
            // distinguishable.
            if (node.op.type == no_column_type) return fmt::format("lookup({})", operand);
            return fmt::format("lookup({}, {})", operand, column_type_upper_name(node.op.type));
        } else if constexpr (std::is_same_v<Op, aggregation_op>)
            return aggregation_call_to_string(node.op.aggregation, operand);
        else if constexpr (std::is_same_v<Op, agg_timestamp>)
            return timestamp_of_to_string(operand);
        else if constexpr (std::is_same_v<Op, transformation_op>)
            return transformation_call_to_string(node.op, operand);
        else if constexpr (std::is_same_v<Op, window_op>)
            return window_call_to_string(node.op, operand);
        else if constexpr (std::is_same_v<Op, rounding>)
            return rounding_text(node.op, operand);
        else if constexpr (std::is_same_v<Op, at_time_zone>)
            return at_time_zone_to_string(node.op.zone, operand);
        else if constexpr (!prefix_of<Op>.empty())
            return prefix(prefix_of<Op>, operand);
        else {
            // The condition depends on Op, so it is checked for each operation actually printed: a
            // new unary operation without a text stops the build instead of printing an empty
            // name.
            static_assert(!unary_call_of<Op>.empty(), "no text for this unary operation");
            return fmt::format("{0}({1})", unary_call_of<Op>, operand);
        }
    }
}

template <class E, class Op>
std::string node_text(const binary_operation<E, Op>& node)
{
    // Only the right operand appears in the text; the left one is not rendered. As with has_value,
    // an aggregation around it is left out.
    if constexpr (std::is_same_v<Op, has_null>) {
        const std::string_view name = node.op.negated ? "has_no_null" : "has_null";
        return fmt::format("{}({})", name, inner_of(node.right).operand);
    } else {
        const std::string left = text_of(node.left);
        const std::string right = text_of(node.right);
        if constexpr (std::is_same_v<Op, time_weighted_avg>)
            return time_weighted_average_to_string(left, right);
        else if constexpr (!infix_of<Op>.empty())
            return infix(infix_of<Op>, left, right);
        else {
            // The same build-time guard as for unary operations: a binary operation needs a branch
            // above, an infix text or a call name.
            static_assert(!binary_call_of<Op>.empty(), "no text for this binary operation");
            return fmt::format("{0}({1},{2})", binary_call_of<Op>, left, right);
        }
    }
}

// Not a template, since the conditional over value expressions is the one ternary node with a
// text; printing another kind needs its own overload. With three integer literals the result looks
// like (if 1 then 2 else 3).
std::string node_text(const ternary_operation<expression, conditional>& node)
{
    return fmt::format("(if {} then {} else {})", text_of(node.first), text_of(node.second), text_of(node.third));
}

// Gives a sub-select the same entry point as the operation nodes, so the printer's node overload
// needs no special case.
std::string node_text(const sub_select& node) { return sub_select_to_string(node); }

// The visitor for both expression variants. Each plain alternative has an overload of its exact
// type, which keeps a bool from being taken for an integer and printed as 1.
struct printer {
    std::string operator()(null_value) const { return "NULL"; }
    std::string operator()(std::int64_t value) const { return fmt::format("{}", value); }
    std::string operator()(double value) const { return double_text(value); }
    std::string operator()(bool value) const { return value ? "true" : "false"; }
    std::string operator()(const zdr::timespec& value) const { return timestamp_to_string(value); }
    std::string operator()(const std::string& value) const { return fmt::format("'{}'", value); }
    std::string operator()(const identifier& value) const { return to_text(value); }
    std::string operator()(const regex_literal& value) const
    {
        // The pattern is shown as it stands, and the suffix marks only the insensitive case: r'ab'
        // against r'ab'<ci>.
        return fmt::format("r'{}'{}", value.pattern, value.case_sensitive ? "" : "<ci>");
    }
    std::string operator()(const find_request& value) const { return stream_format_value(value); }

    // More specialized than the node overload below, so overload resolution prefers it for sets.
    // Without it a set would reach node_text, which has no overload for one.
    template <class T>
    std::string operator()(const std::shared_ptr<ordered_set<T>>& set) const
    {
        return set_text(set);
    }

    template <class Node>
    std::string operator()(const std::shared_ptr<Node>& node) const
    {
        if (!node) return {}; // a moved-from value: nothing to show
        return node_text(*node);
    }
};

} // namespace

std::string column_type_upper_name(int type)
{
    // The shared word table has the first say; the switch covers two codes it may leave without a
    // word, and any remaining code is printed as its number, so the function always returns a
    // text.
    if (const auto word = kernel::column_type_word(type)) return std::string(*word);
    switch (type) {
    case 6: return "UNKNOWN";
    case 255: return "UNINITIALIZED";
    default: return fmt::format("{}", type);
    }
}

// Entry point for the value side, and also the step by which text_of descends into operands.
std::string expression_to_string(const expression& value) { return std::visit(printer{}, value.storage()); }

// The same printer works here because the two sides differ in their variants, not in how a held
// alternative is spelled.
std::string conditional_expression_to_string(const conditional_expression& value)
{
    return std::visit(printer{}, value.storage());
}

std::string aggregation_call_to_string(aggregation_code aggregation, std::string_view operand)
{
    return fmt::format("{}({})", aggregation_text(aggregation), operand);
}

// The operand always comes first and the arguments follow without spaces: arguments 3 and 4 over x
// give kind(x,3,4), and none give kind(x).
std::string transformation_call_to_string(const transformation_op& op, std::string_view operand)
{
    if (op.arguments.empty()) return fmt::format("{}({})", op.kind, operand);
    std::string arguments;
    for (const transformation_argument& argument : op.arguments) {
        if (!arguments.empty()) arguments += ',';
        arguments += transformation_argument_text(argument);
    }
    return fmt::format("{}({},{})", op.kind, operand, arguments);
}

std::string window_clause_text(const over_clause& over)
{
    // At most three parts can be added, so the inline capacity keeps the vector itself off the
    // heap. Collecting them first lets the join place single spaces whichever parts are missing.
    boost::container::small_vector<std::string, 3> parts;
    if (!over.name.empty()) parts.push_back(over.name);
    if (!over.partition_by.empty()) parts.push_back(fmt::format("PARTITION BY {}", fmt::join(over.partition_by, ",")));
    // A default-constructed bound holds the first alternative, which is the unbounded one.
    const window_bound unbounded;
    // The range is left out only when both ends are unbounded; one bounded end makes both print,
    // as in RANGE($unbounded,$timestamp). An over clause with nothing set yields an empty text,
    // and the call then ends in OVER().
    if (!(window_bounds_equal(over.range.begin, unbounded) && window_bounds_equal(over.range.end, unbounded)))
        parts.push_back(fmt::format("RANGE({},{})", window_bound_to_string(over.range.begin),
                                    window_bound_to_string(over.range.end)));
    return fmt::format("{}", fmt::join(parts, " "));
}

std::string window_call_to_string(const window_op& op, std::string_view operand)
{
    return fmt::format("{}({}) OVER({})", aggregation_text(op.aggregation), operand, window_clause_text(op.over));
}

std::string cast_to_string(cast_kind kind, std::string_view operand)
{
    return fmt::format("cast({} as {})", operand, cast_kind_name(kind));
}

std::string timestamp_of_to_string(std::string_view operand) { return fmt::format("{}.$timestamp", operand); }

std::string at_time_zone_to_string(std::string_view zone, std::string_view operand)
{
    return fmt::format("{} AT TIME ZONE '{}'", operand, zone);
}

// A single binary node prints as two nested calls, the weighting inside and the mean outside.
std::string time_weighted_average_to_string(std::string_view first, std::string_view second)
{
    return fmt::format("arithmetic_mean(time_weighted({},{}))", first, second);
}

std::string timespec_to_string(const zdr::timespec& value)
{
    using namespace zdr::time;
    // Floor division keeps times before 1970 right. For tv_sec = -1 it gives day -1 and second
    // 86399, hence 1969-12-31T23:59:59; truncating division would give day 0 and a negative time
    // of day.
    const std::int64_t days = floor_div(value.tv_sec, seconds_per_day);
    const std::int64_t in_day = floor_mod(value.tv_sec, seconds_per_day);
    const civil_date date = civil_from_days(days);
    // The text is assembled in the buffer's inline storage, so formatting needs no heap memory
    // before the final string is made.
    fmt::basic_memory_buffer<char, 500> out;
    // The nanoseconds are padded to nine digits, so they read as a true fraction: 5 ns is
    // .000000005. That relies on tv_nsec lying between 0 and 999999999.
    fmt::format_to(std::back_inserter(out), "{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:09d}", date.year, date.month,
                   date.day, in_day / 3600, in_day % 3600 / 60, in_day % 60, value.tv_nsec);
    return fmt::to_string(out);
}

// The zone mark is added only here; sub_select_to_string calls timespec_to_string directly, so its
// range bounds carry no Z.
std::string timestamp_to_string(const zdr::timespec& value) { return timespec_to_string(value) + 'Z'; }

// Years, months and days are printed as stored, and only the exact seconds are split up. Hours are
// not carried into days: 90000 seconds print as +25hours, +0minutes, +0seconds.
std::string duration_to_string(const zdr::time::duration& value)
{
    const std::int64_t s = value.exact.tv_sec;
    // The magnitude in unsigned arithmetic: -INT64_MIN does not fit.
    const std::uint64_t magnitude = s < 0 ? 0 - static_cast<std::uint64_t>(s) : static_cast<std::uint64_t>(s);
    // Puts the sign back on each part after the split, so -3661 seconds become -1hours, -1minutes,
    // -1seconds. The parts are at most the magnitude divided by 3600, or below 60, so neither the
    // cast nor the negation can overflow.
    const auto signed_part = [s](std::uint64_t part) {
        const auto v = static_cast<std::int64_t>(part);
        return s < 0 ? -v : v;
    };
    return fmt::format("{:+}years, {:+}months, {:+}days, {:+}hours, {:+}minutes, {:+}seconds.{}", value.years,
                       value.months, value.days, signed_part(magnitude / 3600), signed_part(magnitude % 3600 / 60),
                       signed_part(magnitude % 60), value.exact.tv_nsec);
}

std::string window_bound_to_string(const window_bound& bound)
{
    // The cases follow the alternatives of the variant: no bound, an offset from the row's
    // timestamp, a fixed time and a bare duration.
    switch (bound.index()) {
    case 0: return "$unbounded";
    case 1: {
        const zdr::time::duration& offset = std::get<1>(bound).offset;
        // A zero offset is the timestamp itself and gets no duration text. An offset of -3600
        // seconds prints as $timestamp +0years, +0months, +0days, -1hours, +0minutes, +0seconds.0.
        if (zdr::time::is_zero(offset)) return "$timestamp";
        return fmt::format("$timestamp {}", duration_to_string(offset));
    }
    case 2: return timestamp_to_string(std::get<2>(bound));
    default: return duration_to_string(std::get<3>(bound));
    }
}

// Without an aggregation the column stands bare; otherwise it is written as a call around the
// column text.
std::string sub_select_column_to_string(const aggregated_column_key& column)
{
    if (column.aggregation == aggregation_none) return to_text(column.column);
    return fmt::format("{}({})", aggregation_text(column.aggregation), to_text(column.column));
}

std::string sub_select_to_string(const sub_select& value)
{
    // The begin has two forms, a value with its own text or a fixed time; the end below may also
    // be a duration, which is why it needs a switch.
    const std::string begin = value.range_begin.index() == 0 ? to_text(std::get<0>(value.range_begin))
                                                             : timespec_to_string(std::get<1>(value.range_begin));
    std::string end;
    switch (value.range_end.index()) {
    case 0: end = to_text(std::get<0>(value.range_end)); break;
    case 1: end = timespec_to_string(std::get<1>(value.range_end)); break;
    default: end = duration_to_string(std::get<2>(value.range_end)); break;
    }
    // A selection text, when there is one, is used as it stands and the column key is ignored; the
    // key is rendered only as the fallback.
    const std::string selected =
        value.selection_text.empty() ? sub_select_column_to_string(value.column) : value.selection_text;
    return fmt::format("(SELECT {} FROM {} IN RANGE ({}, {}))", selected, value.table, begin, end);
}

} // namespace zdr::query
