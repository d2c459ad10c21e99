/*
 * Decides comparisons of constants ahead of row evaluation and replaces the slot with the
 * resulting boolean. Control enters through fold_comparison, which unpacks the node held in a
 * slot, or through one of the per-operator folds, and meets in fold_comparison_node. That function
 * settles columns and the null literal itself and passes other pairs to compare_constants, which
 * picks a pair rule from the two tags. Most rules produce an ordering that holds turns into yes or
 * no; equality of two doubles and of sets is decided directly. An empty optional means no rule
 * applies, and the slot then keeps its node. Nothing is remembered between calls.
 */
#include "zdr/query/expression/constant_folding.hpp"

#include <cmath>
#include <compare>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "zdr/util/nearly_equal.hpp"

namespace zdr::query {

namespace {

namespace tag = condition_tag;

constexpr std::int64_t int64_null = std::numeric_limits<std::int64_t>::min();

// Takes a partial ordering so that integer, string and floating results share one path; strong
// orderings convert implicitly. An unordered result would satisfy not_equal alone, so callers rule
// out NaN operands first.
bool holds(comparison_kind kind, std::partial_ordering order) noexcept
{
    switch (kind) {
    case comparison_kind::equal: return order == 0;
    case comparison_kind::not_equal: return order != 0;
    case comparison_kind::less: return order < 0;
    case comparison_kind::less_equal: return order <= 0;
    case comparison_kind::greater: return order > 0;
    // Leaves the switch so that the final return serves this kind and every path yields a value.
    case comparison_kind::greater_equal: break;
    }
    return order >= 0;
}

bool is_number_tag(std::uint8_t t) noexcept { return t == tag::integer || t == tag::floating || t == tag::boolean; }

bool is_set_tag(std::uint8_t t) noexcept { return t >= tag::integer_set && t <= tag::string_set; }

// An int64, double or boolean operand, with its null test done.
struct number {
    bool is_null = false;
    bool is_double = false;
    std::int64_t integer = 0; // int64, or a boolean as 0 or 1
    double floating = 0;

    // The tag must satisfy is_number_tag: the default branch reads a bool, and std::get throws for
    // any other alternative.
    explicit number(const conditional_expression& value)
    {
        switch (value.tag()) {
        case tag::integer:
            integer = std::get<std::int64_t>(value.storage());
            is_null = integer == int64_null;
            break;
        case tag::floating:
            is_double = true;
            floating = std::get<double>(value.storage());
            is_null = std::isnan(floating);
            break;
        default: integer = std::get<bool>(value.storage()) ? 1 : 0; break;
        }
    }

    // Integers beyond 2^53 may round here: 9007199254740993 becomes 9007199254740992.0 and so
    // compares equal to that double.
    [[nodiscard]] double as_double() const noexcept { return is_double ? floating : static_cast<double>(integer); }
};

bool compare_numbers(comparison_kind kind, const number& left, const number& right)
{
    // Comes before the kind is looked at, so even not_equal is false with a null operand: NaN != 5
    // gives false.
    if (left.is_null || right.is_null) return false;
    // Stays in int64 to keep large values exact. Booleans take this path too, so TRUE against 1 is
    // equal.
    if (!left.is_double && !right.is_double) return holds(kind, left.integer <=> right.integer);
    // The tolerance covers only equality of two doubles, so the kinds are not mutually exclusive:
    // 0.30000000000000004 against 0.3 is equal and also greater. An integer against a double skips
    // the tolerance.
    if (left.is_double && right.is_double && (kind == comparison_kind::equal || kind == comparison_kind::not_equal)) {
        const bool same = zdr::finance::nearly_equal(left.floating, right.floating);
        return kind == comparison_kind::equal ? same : !same;
    }
    return holds(kind, left.as_double() <=> right.as_double());
}

bool compare_timestamps(comparison_kind kind, const zdr::timespec& left, const zdr::timespec& right)
{
    if (zdr::is_null(left) || zdr::is_null(right)) return false;
    return holds(kind, left <=> right);
}

// An empty string stands for a missing value.
bool compare_strings(comparison_kind kind, const std::string& left, const std::string& right)
{
    // Two empty strings are not equal either, since both count as missing.
    if (left.empty() || right.empty()) return false;
    // char_traits<char> compares as unsigned bytes, a proper prefix first.
    return holds(kind, left.compare(right) <=> 0);
}

bool compare_patterns(comparison_kind kind, const regex_literal& left, const regex_literal& right)
{
    // The flag outranks the text: a case-insensitive "z" sorts before a case-sensitive "a".
    // Patterns have no null form, so an empty pattern compares like any other.
    std::strong_ordering order = left.case_sensitive <=> right.case_sensitive;
    if (order == 0) order = left.pattern.compare(right.pattern) <=> 0;
    return holds(kind, order);
}

// Equality of sets, element by element; a NaN element is never equal.
template <class T>
bool same_sets(const std::shared_ptr<ordered_set<T>>& left, const std::shared_ptr<ordered_set<T>>& right)
{
    // Two absent sets are equal, but an absent set differs from a present one that has no
    // elements.
    if (!left || !right) return !left && !right;
    // Also keeps the iterator r below from running past the end of the right set.
    if (left->values.size() != right->values.size()) return false;
    auto r = right->values.begin();
    for (const T& element : left->values) {
        // Uses the element's own ==, without the tolerance or the null tests that single values
        // get.
        if (!(element == *r)) return false;
        ++r;
    }
    return true;
}

// Both operands must carry the same set tag, because only the left one selects the alternative
// read from each side. compare_constants ensures this.
std::optional<bool> compare_sets(comparison_kind kind, const conditional_expression& left,
                                 const conditional_expression& right)
{
    if (kind != comparison_kind::equal && kind != comparison_kind::not_equal) return std::nullopt;
    bool same = false;
    switch (left.tag()) {
    case tag::integer_set:
        // A tag is one more than the index of its alternative in the storage variant, hence the
        // subtraction.
        same =
            same_sets(std::get<tag::integer_set - 1>(left.storage()), std::get<tag::integer_set - 1>(right.storage()));
        break;
    case tag::floating_set:
        same = same_sets(std::get<tag::floating_set - 1>(left.storage()),
                         std::get<tag::floating_set - 1>(right.storage()));
        break;
    case tag::timestamp_set:
        same = same_sets(std::get<tag::timestamp_set - 1>(left.storage()),
                         std::get<tag::timestamp_set - 1>(right.storage()));
        break;
    default:
        same = same_sets(std::get<tag::string_set - 1>(left.storage()), std::get<tag::string_set - 1>(right.storage()));
        break;
    }
    return kind == comparison_kind::equal ? same : !same;
}

// Overwriting the slot may destroy the node that owns the operands, so callers must not read left
// or right after this call.
void write_boolean(conditional_expression& slot, bool value)
{
    slot = conditional_expression(std::in_place_type<bool>, value);
}

} // namespace

std::optional<bool> compare_constants(comparison_kind kind, const conditional_expression& left,
                                      const conditional_expression& right)
{
    const std::uint8_t lt = left.tag();
    const std::uint8_t rt = right.tag();
    if (lt == tag::null && rt == tag::null) return kind == comparison_kind::equal;
    // Must precede the test for equal tags, since integers, doubles and booleans compare across
    // kinds.
    if (is_number_tag(lt) && is_number_tag(rt)) return compare_numbers(kind, number(left), number(right));
    // From here one tag describes both operands.
    if (lt != rt) return std::nullopt;
    switch (lt) {
    case tag::timestamp:
        return compare_timestamps(kind, std::get<zdr::timespec>(left.storage()),
                                  std::get<zdr::timespec>(right.storage()));
    case tag::string:
        return compare_strings(kind, std::get<std::string>(left.storage()), std::get<std::string>(right.storage()));
    case tag::pattern:
        return compare_patterns(kind, std::get<regex_literal>(left.storage()),
                                std::get<regex_literal>(right.storage()));
    default: break;
    }
    if (is_set_tag(lt)) return compare_sets(kind, left, right);
    return std::nullopt;
}

void fold_comparison_node(comparison_kind kind, conditional_expression& slot, const conditional_expression& left,
                          const conditional_expression& right)
{
    const std::uint8_t lt = left.tag();
    const std::uint8_t rt = right.tag();
    // The right operand is not consulted. A column on the right is different: 5 < column reaches
    // compare_constants, finds no rule and stays.
    if (lt == tag::column) {
        fold_table_comparison(slot, std::get<identifier>(left.storage()));
        return;
    }
    if (lt == 0 || lt == tag::find || lt > tag::string_set) return;

    // Null against a constant: the comparison can never hold.
    const bool left_constant = lt != tag::null;
    // The left side was narrowed by the early returns above, but the right may still be a column,
    // a FIND request or a node, so its constant kinds are listed explicitly. Null against null
    // passes both tests below and is settled by compare_constants.
    const bool right_constant = (rt >= tag::integer && rt <= tag::pattern) || is_set_tag(rt);
    if (lt == tag::null && right_constant) {
        fold_to_false(slot);
        return;
    }
    if (left_constant && rt == tag::null) {
        fold_to_false(slot);
        return;
    }

    const std::optional<bool> outcome = compare_constants(kind, left, right);
    // Tests whether there is an outcome, not its value; an outcome of false is written too.
    if (outcome) write_boolean(slot, *outcome);
}

void fold_equal_node(conditional_expression& slot, const conditional_expression& left,
                     const conditional_expression& right)
{
    fold_comparison_node(comparison_kind::equal, slot, left, right);
}

void fold_not_equal_node(conditional_expression& slot, const conditional_expression& left,
                         const conditional_expression& right)
{
    fold_comparison_node(comparison_kind::not_equal, slot, left, right);
}

void fold_less_node(conditional_expression& slot, const conditional_expression& left,
                    const conditional_expression& right)
{
    fold_comparison_node(comparison_kind::less, slot, left, right);
}

void fold_less_equal_node(conditional_expression& slot, const conditional_expression& left,
                          const conditional_expression& right)
{
    fold_comparison_node(comparison_kind::less_equal, slot, left, right);
}

void fold_greater_node(conditional_expression& slot, const conditional_expression& left,
                       const conditional_expression& right)
{
    fold_comparison_node(comparison_kind::greater, slot, left, right);
}

// Null against null is false here, although fold_equal_node makes it true.
void fold_greater_equal_node(conditional_expression& slot, const conditional_expression& left,
                             const conditional_expression& right)
{
    fold_comparison_node(comparison_kind::greater_equal, slot, left, right);
}

bool fold_comparison(conditional_expression& slot)
{
    const auto fold = [&slot](comparison_kind kind, const auto& node) {
        // The node stays alive through this copy of its pointer while the
        // slot, its other owner, is overwritten.
        const auto keep = node;
        fold_comparison_node(kind, slot, keep->left, keep->right);
        // The slot held a comparison on entry, so a boolean tag now can only come from the fold.
        return slot.tag() == tag::boolean;
    };
    // Refers into the slot itself and is dead once the fold writes, so each case uses it only to
    // pass the node on.
    const conditional_storage& held = slot.storage();
    switch (slot.tag()) {
    case tag::equal: return fold(comparison_kind::equal, std::get<tag::equal - 1>(held));
    case tag::not_equal: return fold(comparison_kind::not_equal, std::get<tag::not_equal - 1>(held));
    case tag::less: return fold(comparison_kind::less, std::get<tag::less - 1>(held));
    case tag::less_equal: return fold(comparison_kind::less_equal, std::get<tag::less_equal - 1>(held));
    case tag::greater: return fold(comparison_kind::greater, std::get<tag::greater - 1>(held));
    case tag::greater_equal: return fold(comparison_kind::greater_equal, std::get<tag::greater_equal - 1>(held));
    // A slot that already holds a boolean literal also answers false, because nothing was folded.
    default: return false;
    }
}

// Receives no comparison kind, so not_equal on "$table" becomes true just as equal does.
void fold_table_comparison(conditional_expression& slot, const identifier& left)
{
    if (left.column_name == "$table") write_boolean(slot, true);
}

void fold_to_false(conditional_expression& slot) { write_boolean(slot, false); }

// Writes the untyped null literal, which is a kind of its own and distinct from typed nulls such
// as int64_null.
void fold_to_null(conditional_expression& slot) { slot = conditional_expression(std::in_place_type<null_value>); }

} // namespace zdr::query
