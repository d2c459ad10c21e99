/*
 * Folds logic, null tests, text operators and set membership over literal operands, writing the
 * result over the node in the slot. The fold walk visits operands before their node, so a nested
 * expression is already reduced where it can be when fold_and_or, fold_binary or fold_unary passes
 * it on. The handlers choose a rule by operand tag, then read the matching variant alternative.
 * Besides the null literal, a null may arrive as INT64_MIN, NaN, the null timestamp or an empty
 * string.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "zdr/query/expression/constant_handlers.hpp"
#include "zdr/query/expression/regex_match.hpp"

namespace zdr::query::constant_handlers {

namespace constant_logic {

namespace tag = condition_tag;

constexpr std::int64_t int64_null = std::numeric_limits<std::int64_t>::min();

void write_bool(conditional_expression& slot, bool value)
{
    slot = conditional_expression(std::in_place_type<bool>, value);
}

// The decimal text of an int64 operand; any other operand is a string.
std::string text_of(const conditional_expression& value)
{
    // The caller must have checked the tag, as the concat case of fold_text does: for other kinds
    // std::get throws std::bad_variant_access. 12 joined with 'ab' gives '12ab'.
    if (const auto* n = std::get_if<std::int64_t>(&value.storage())) return fmt::format("{}", *n);
    return std::get<std::string>(value.storage());
}

bool is_int64_null(const conditional_expression& value) noexcept
{
    const auto* n = std::get_if<std::int64_t>(&value.storage());
    return n != nullptr && *n == int64_null;
}

std::string joined(const std::string& left, const std::string& right)
{
    std::string out;
    // Written as a subtraction because the sum of the two sizes could wrap, while left.size()
    // cannot exceed max_size().
    if (right.size() > out.max_size() - left.size()) throw std::length_error("string too long");
    out.reserve(left.size() + right.size());
    out += left;
    out += right;
    return out;
}

template <class T>
bool member_of(const conditional_expression& set, const T& value)
{
    // The set must hold the same element type as the value or std::get throws, so fold_in pairs
    // the tags first. A null set pointer counts as a set without members.
    const auto& held = std::get<std::shared_ptr<ordered_set<T>>>(set.storage());
    return held && held->contains(value);
}

} // namespace constant_logic

// Gives a yes or no where constant_truth_value also has 3 for unknown: a string, which is 3 there,
// is decided here by its length, and nulls count as false.
bool operand_truth(const conditional_expression& operand) noexcept
{
    using namespace constant_logic;
    switch (operand.tag()) {
    case tag::integer: {
        const std::int64_t n = std::get<std::int64_t>(operand.storage());
        return n != 0 && n != int64_null;
    }
    case tag::floating: {
        const double d = std::get<double>(operand.storage());
        // NaN != 0.0 is true, so without the isnan test a NaN would count as true.
        return !std::isnan(d) && d != 0.0;
    }
    case tag::boolean: return std::get<bool>(operand.storage());
    case tag::timestamp: {
        const auto& t = std::get<zdr::timespec>(operand.storage());
        return !(t == zdr::timespec{0, 0}) && !zdr::is_null(t);
    }
    case tag::string: return !std::get<std::string>(operand.storage()).empty();
    default: return false;
    }
}

// From the walk, fold_and_or has already settled pairs where either side has truth 1 or 2, so both
// sides arrive with truth 3, such as strings, the null literal or NaN. 'a' AND '' gives FALSE,
// NULL OR 'a' gives TRUE.
bool fold_logical(std::uint8_t node_tag, conditional_expression& slot, const conditional_expression& left,
                  const conditional_expression& right)
{
    using namespace constant_logic;
    const auto scalar = [](std::uint8_t t) { return t >= tag::integer && t <= tag::string && t != tag::null; };
    const std::uint8_t lt = left.tag();
    const std::uint8_t rt = right.tag();
    const bool l_known = lt == tag::null || scalar(lt);
    const bool r_known = rt == tag::null || scalar(rt);
    // Both kinds must be known even if one side would settle the result: 'a' OR an unfolded node
    // stays as it is.
    if (!l_known || !r_known) return false;
    if (node_tag == tag::and_) {
        // A null operand makes AND false; otherwise both must be true.
        write_bool(slot, operand_truth(left) && operand_truth(right));
        return true;
    }
    if (node_tag == tag::or_) {
        // NULL OR NULL is false; a null otherwise leaves it to the other side.
        write_bool(slot, operand_truth(left) || operand_truth(right));
        return true;
    }
    return false;
}

bool fold_not(conditional_expression& slot, const conditional_expression& operand)
{
    using namespace constant_logic;
    switch (operand.tag()) {
    case tag::integer: {
        // NOT of an int64 stays an int64: 1 where the operand is not true (0
        // or the null, which selects no row, so NOT of it selects the row
        // as the rows' NOT does), else 0.
        const std::int64_t n = std::get<std::int64_t>(operand.storage());
        slot = std::int64_t{n == 0 || n == int64_null ? 1 : 0};
        return true;
    }
    case tag::floating: {
        const double d = std::get<double>(operand.storage());
        write_bool(slot, std::isnan(d) || d == 0.0);
        return true;
    }
    case tag::boolean: write_bool(slot, !std::get<bool>(operand.storage())); return true;
    case tag::timestamp: {
        const auto& t = std::get<zdr::timespec>(operand.storage());
        write_bool(slot, t == zdr::timespec{0, 0} || zdr::is_null(t));
        return true;
    }
    case tag::string: write_bool(slot, std::get<std::string>(operand.storage()).empty()); return true;
    case tag::pattern: write_bool(slot, std::get<regex_literal>(operand.storage()).pattern.empty()); return true;
    // The null literal would end here too, but fold_unary folds NOT NULL to null before calling.
    default: return false;
    }
}

// fold_unary answers FALSE for the null literal, booleans, patterns and sets before calling, so
// the cases here are the kinds whose null is a particular value. (1 / 0) IS NULL sees the int64
// null and gives TRUE.
bool fold_is_null(conditional_expression& slot, const conditional_expression& operand)
{
    using namespace constant_logic;
    switch (operand.tag()) {
    case tag::integer: write_bool(slot, std::get<std::int64_t>(operand.storage()) == int64_null); return true;
    case tag::floating: write_bool(slot, std::isnan(std::get<double>(operand.storage()))); return true;
    case tag::timestamp: write_bool(slot, zdr::is_null(std::get<zdr::timespec>(operand.storage()))); return true;
    case tag::string: write_bool(slot, std::get<std::string>(operand.storage()).empty()); return true;
    default: return false;
    }
}

bool fold_text(std::uint8_t node_tag, conditional_expression& slot, const conditional_expression& left,
               const conditional_expression& right)
{
    using namespace constant_logic;
    const std::uint8_t lt = left.tag();
    const std::uint8_t rt = right.tag();
    switch (node_tag) {
    case tag::concat: {
        const bool l_ok = lt == tag::integer || lt == tag::string;
        const bool r_ok = rt == tag::integer || rt == tag::string;
        if (!l_ok || !r_ok) return false;
        // The int64 null joins as the null text: the whole text is null
        // (empty), as the rows join it.
        if (is_int64_null(left) || is_int64_null(right))
            slot = std::string{};
        else
            slot = joined(text_of(left), text_of(right));
        return true;
    }
    // fold_binary comes here for plus only when fold_arithmetic has no rule. A string plus a
    // pattern has none here either.
    case tag::plus:
        if (lt == tag::string && rt == tag::string) {
            slot = joined(std::get<std::string>(left.storage()), std::get<std::string>(right.storage()));
            return true;
        }
        if (lt == tag::pattern && rt == tag::pattern) {
            const auto& l = std::get<regex_literal>(left.storage());
            const auto& r = std::get<regex_literal>(right.storage());
            // Case-insensitive only when both sides are.
            const std::uint8_t sensitive = (l.case_sensitive == 1 || r.case_sensitive == 1) ? 1 : 0;
            // The joined text is built before the slot is assigned, while l and r are still valid.
            // 'ab' with flag 1 and 'cd' with flag 0 give 'abcd' with flag 1.
            slot = regex_literal(sensitive, joined(l.pattern, r.pattern));
            return true;
        }
        return false;
    case tag::match:
    case tag::insensitive_match:
    case tag::no_match:
    case tag::no_insensitive_match: {
        if (lt != tag::string || rt != tag::pattern) return false;
        const auto& pattern = std::get<regex_literal>(right.storage());
        // A pattern that did not compile is left to the rows' evaluation,
        // which reports it as a query error.
        if (!pattern.is_valid()) return false;
        const bool matched = regex_matches(pattern, std::get<std::string>(left.storage()));
        // The tag decides only the negation: match and insensitive_match make the same
        // regex_matches call with the pattern and the text.
        const bool negated = node_tag == tag::no_match || node_tag == tag::no_insensitive_match;
        write_bool(slot, negated ? !matched : matched);
        return true;
    }
    default: return false;
    }
}

bool fold_in(conditional_expression& slot, const conditional_expression& left, const conditional_expression& right)
{
    using namespace constant_logic;
    const std::uint8_t lt = left.tag();
    const std::uint8_t rt = right.tag();
    if (lt == tag::null && rt >= tag::integer_set && rt <= tag::string_set) {
        write_bool(slot, false);
        return true;
    }
    bool found = false;
    if (lt == tag::integer && rt == tag::integer_set) {
        const std::int64_t n = std::get<std::int64_t>(left.storage());
        // The null test comes before the lookup, so INT64_MIN gives FALSE even if the set contains
        // it.
        found = n != int64_null && member_of(right, n);
    } else if (lt == tag::floating && rt == tag::floating_set) {
        found = member_of(right, std::get<double>(left.storage()));
    } else if (lt == tag::timestamp && rt == tag::timestamp_set) {
        const auto& t = std::get<zdr::timespec>(left.storage());
        found = !zdr::is_null(t) && member_of(right, t);
    } else if (lt == tag::string && rt == tag::string_set) {
        const auto& s = std::get<std::string>(left.storage());
        found = !s.empty() && member_of(right, s);
    } else {
        // Kinds are not converted: an int64 against a set of doubles leaves the node in place.
        return false;
    }
    write_bool(slot, found);
    return true;
}

} // namespace zdr::query::constant_handlers
