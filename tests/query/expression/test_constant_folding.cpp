/*
 * Checks which comparisons of constant conditions fold to a boolean literal and which stay as they
 * are. Short builders make the operands, `comparison` joins two of them into a node, and a table
 * test folds that node in its slot and checks both the return value and what the slot then holds.
 * The remaining tests cover the fold function of each operator, a node shared by two slots, nested
 * comparisons and nodes that are not comparisons. A fold works on one slot and does not descend,
 * so nested comparisons have to be folded from the inside out.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/expression/constant_folding.hpp"
#include "zdr/query/expression/factories.hpp"

namespace test_constant_folding {

namespace {

using zdr::query::comparison_kind;
using zdr::query::conditional_expression;
using zdr::query::identifier;
namespace tag = zdr::query::condition_tag;

// The smallest int64 is the null value of integers, and in both fields that of timestamps. A row
// with it expects false for every operator used, even for INT64_MIN = INT64_MIN and INT64_MIN !=
// 1.
constexpr std::int64_t int64_null = std::numeric_limits<std::int64_t>::min();
// NaN is the null value of doubles. Plain C++ gives true for NaN != 1.0 but the table expects
// false, so the null test has to come before the operator is applied.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Integers also meet booleans, which count as 0 and 1: 2 = TRUE is false because 2 is not 1.
conditional_expression i(std::int64_t v) { return v; }
// Equality allows a small relative difference and ordering does not, so 1.0 and 1.0000000000000002
// are both equal and less. 1.000001 is already outside the tolerance.
conditional_expression d(double v) { return v; }
// Names the alternative outright, so the bool cannot end up as a number through an implicit
// conversion.
conditional_expression b(bool v) { return conditional_expression(std::in_place_type<bool>, v); }
// Strings order by unsigned bytes: 'B' (66) comes before 'a' (97), and the byte 0xff counts as
// 255, above 'a', where a signed char would make it -1.
conditional_expression s(std::string v) { return v; }
// Seconds decide first and nanoseconds only break ties, so (4,999999999) is less than (5,0).
conditional_expression t(std::int64_t sec, std::int64_t nsec) { return zdr::timespec{sec, nsec}; }
// The name `$table` is special as the left operand: the comparison folds to true whatever the
// operator and the right side, even for NULL. On the right, or spelled `$TABLE`, it is an ordinary
// column and nothing folds.
conditional_expression col(std::string name) { return identifier(std::move(name)); }
conditional_expression col(std::string table, std::string name)
{
    return identifier(std::move(table), std::move(name));
}
// Patterns order by this flag before their text, so a case-insensitive r'b' (flag 0) is less than
// a case-sensitive r'a' (flag 1).
conditional_expression re(std::string pattern, std::uint8_t case_sensitive = 1)
{
    return zdr::query::make_regex_literal(case_sensitive, std::move(pattern));
}
// Callers name `T` because it cannot be deduced from a braced list. Order and duplicates do not
// matter: {2, 1, 1} equals {1, 2}. Sets fold only under = and !=, and only when both have the same
// element type; int64 {1} against double {1.0} stays.
template <class T>
conditional_expression set(std::vector<T> values)
{
    return zdr::query::make_ordered_set(std::move(values));
}
// Unlike a null value inside a literal, the null literal equals itself. Against another constant
// each operator gives false, `!=` included, while NULL = x stays because x is a column.
const conditional_expression null{};

// The comparison node of `kind` over the two operands.
conditional_expression comparison(comparison_kind kind, conditional_expression l, conditional_expression r)
{
    using namespace zdr::query;
    switch (kind) {
    case comparison_kind::equal: return make_conditional_equal_node(std::move(l), std::move(r));
    case comparison_kind::not_equal: return make_conditional_not_equal_node(std::move(l), std::move(r));
    case comparison_kind::less: return make_conditional_less_node(std::move(l), std::move(r));
    case comparison_kind::less_equal: return make_conditional_less_equal_node(std::move(l), std::move(r));
    case comparison_kind::greater: return make_conditional_greater_node(std::move(l), std::move(r));
    // Taking `greater_equal` as the default gives every path a return value.
    default: return make_conditional_greater_equal_node(std::move(l), std::move(r));
    }
}

enum class folded {
    to_true,
    to_false,
    unchanged,
};

constexpr auto eq = comparison_kind::equal;
constexpr auto ne = comparison_kind::not_equal;
constexpr auto lt = comparison_kind::less;
constexpr auto le = comparison_kind::less_equal;
constexpr auto gt = comparison_kind::greater;
constexpr auto ge = comparison_kind::greater_equal;

struct fold_case {
    // Only a label for failure messages; it is not parsed, so it has to be kept in step with the
    // operands by hand.
    const char* text;
    conditional_expression left;
    comparison_kind kind;
    conditional_expression right;
    folded expected;
};

TEST(ConstantFolding, ComparisonsOfConstants)
{
    const auto T = folded::to_true;
    const auto F = folded::to_false;
    const auto U = folded::unchanged;
    // Operands of kinds that do not meet, such as 'a' = 1, are expected to stay unchanged, not to
    // become false. Mixed numbers lose precision: 9007199254740993 (2^53 + 1) rounds to 2^53 as a
    // double and so equals it, while as int64 it is greater.
    const fold_case cases[] = {
        // Numbers of the three kinds meet.
        {"1 = 1", i(1), eq, i(1), T},
        {"1 = 1.0", i(1), eq, d(1.0), T},
        {"1.0 = 1", d(1.0), eq, i(1), T},
        {"1 = TRUE", i(1), eq, b(true), T},
        {"2 = TRUE", i(2), eq, b(true), F},
        {"2 != TRUE", i(2), ne, b(true), T},
        {"1 < 2.5", i(1), lt, d(2.5), T},
        {"3 > 2.5", i(3), gt, d(2.5), T},
        {"0.5 < TRUE", d(0.5), lt, b(true), T},
        {"TRUE > FALSE", b(true), gt, b(false), T},
        {"FALSE = FALSE", b(false), eq, b(false), T},
        {"-1 < 0", i(-1), lt, i(0), T},
        {"INT64_MAX >= -INT64_MAX", i(std::numeric_limits<std::int64_t>::max()), ge,
         i(-std::numeric_limits<std::int64_t>::max()), T},
        // int64 against double compares after conversion to double.
        {"2^53+1 = 2^53 as double", i(9007199254740993), eq, d(9007199254740992.0), T},
        {"2^53+1 > 2^53 as int64", i(9007199254740993), gt, i(9007199254740992), T},
        // Doubles: equality with a relative tolerance, ordering without one.
        {"1.0 = 1.0000000000000002", d(1.0), eq, d(1.0000000000000002), T},
        {"1.0 != 1.0000000000000002", d(1.0), ne, d(1.0000000000000002), F},
        {"1.0 < 1.0000000000000002", d(1.0), lt, d(1.0000000000000002), T},
        {"1.0 = 1.000001", d(1.0), eq, d(1.000001), F},
        {"-0.0 = 0.0", d(-0.0), eq, d(0.0), T},
        {"-0.0 < 0.0", d(-0.0), lt, d(0.0), F},
        // Null values inside literals make every comparison false.
        {"INT64_MIN = INT64_MIN", i(int64_null), eq, i(int64_null), F},
        {"INT64_MIN != 1", i(int64_null), ne, i(1), F},
        {"INT64_MIN < 1.0", i(int64_null), lt, d(1.0), F},
        {"INT64_MIN = FALSE", i(int64_null), eq, b(false), F},
        {"NaN = NaN", d(nan), eq, d(nan), F},
        {"NaN != 1.0", d(nan), ne, d(1.0), F},
        {"1 <= NaN", i(1), le, d(nan), F},
        {"null ts = null ts", t(int64_null, int64_null), eq, t(int64_null, int64_null), F},
        {"'' = ''", s(""), eq, s(""), F},
        {"'' != 'a'", s(""), ne, s("a"), F},
        {"'' < 'a'", s(""), lt, s("a"), F},
        // The null literal.
        {"NULL = NULL", null, eq, null, T},
        {"NULL != NULL", null, ne, null, F},
        {"NULL < NULL", null, lt, null, F},
        {"NULL >= NULL", null, ge, null, F},
        {"NULL = 1", null, eq, i(1), F},
        {"1 = NULL", i(1), eq, null, F},
        {"'a' >= NULL", s("a"), ge, null, F},
        {"NULL != 'a'", null, ne, s("a"), F},
        {"NULL = (1, 2)", null, eq, set<std::int64_t>({1, 2}), F},
        {"(1, 2) != NULL", set<std::int64_t>({1, 2}), ne, null, F},
        {"r'a' = NULL", re("a"), eq, null, F},
        {"ts = NULL", t(5, 0), eq, null, F},
        {"NULL = x", null, eq, col("x"), U},
        // Timestamps.
        {"(5,1) < (5,2)", t(5, 1), lt, t(5, 2), T},
        {"(4,999999999) < (5,0)", t(4, 999999999), lt, t(5, 0), T},
        {"(5,1) = (5,1)", t(5, 1), eq, t(5, 1), T},
        {"(-1,5) < (0,0)", t(-1, 5), lt, t(0, 0), T},
        // Strings by unsigned bytes, a prefix first.
        {"'a' < 'b'", s("a"), lt, s("b"), T},
        {"'B' < 'a'", s("B"), lt, s("a"), T},
        {"'a' < 'ab'", s("a"), lt, s("ab"), T},
        {"'\\xff' > 'a'", s("\xff"), gt, s("a"), T},
        {"'abc' = 'abc'", s("abc"), eq, s("abc"), T},
        {"'abc' != 'abd'", s("abc"), ne, s("abd"), T},
        // Patterns: case flag first, then text.
        {"r'a' = r'a'", re("a"), eq, re("a"), T},
        {"r'a'<ci> = r'a'", re("a", 0), eq, re("a"), F},
        {"r'b'<ci> < r'a'", re("b", 0), lt, re("a"), T},
        {"r'a' < r'b'", re("a"), lt, re("b"), T},
        // Sets: equality only, and only of one element type.
        {"(1, 2) = (2, 1, 1)", set<std::int64_t>({1, 2}), eq, set<std::int64_t>({2, 1, 1}), T},
        {"(1, 2) != (2, 1, 1)", set<std::int64_t>({1, 2}), ne, set<std::int64_t>({2, 1, 1}), F},
        {"(1, 2) = (1, 3)", set<std::int64_t>({1, 2}), eq, set<std::int64_t>({1, 3}), F},
        {"(1, 2) != (1, 2, 3)", set<std::int64_t>({1, 2}), ne, set<std::int64_t>({1, 2, 3}), T},
        {"('a', 'b') = ('b', 'a')", set<std::string>({"a", "b"}), eq, set<std::string>({"b", "a"}), T},
        {"(1.5) = (1.5)", set<double>({1.5}), eq, set<double>({1.5}), T},
        {"(1, 2) < (3, 4)", set<std::int64_t>({1, 2}), lt, set<std::int64_t>({3, 4}), U},
        {"int64 set = double set", set<std::int64_t>({1}), eq, set<double>({1.0}), U},
        // Kinds that do not meet stay for evaluation.
        {"'a' = 1", s("a"), eq, i(1), U},
        {"1 = 'a'", i(1), eq, s("a"), U},
        {"ts = 1", t(1, 0), eq, i(1), U},
        {"1 = (1)", i(1), eq, set<std::int64_t>({1}), U},
        {"'a' = r'a'", s("a"), eq, re("a"), U},
        {"1 = x", i(1), eq, col("x"), U},
        {"x = 1", col("x"), eq, i(1), U},
        {"x = NULL", col("x"), eq, null, U},
        // The table column compares true with anything.
        {"$table = 'a'", col("$table"), eq, s("a"), T},
        {"$table < 3", col("$table"), lt, i(3), T},
        {"t.$table != 'b'", col("t", "$table"), ne, s("b"), T},
        {"$table = NULL", col("$table"), eq, null, T},
        {"'a' = $table", s("a"), eq, col("$table"), U},
        {"$TABLE = 'a'", col("$TABLE"), eq, s("a"), U},
        {"(a + 1) = 1", conditional_expression(zdr::query::make_conditional_plus_node(col("a"), i(1))), eq, i(1), U},
    };
    for (const fold_case& c : cases) {
        conditional_expression slot = comparison(c.kind, c.left, c.right);
        const conditional_expression before = slot;
        const bool did_fold = zdr::query::fold_comparison(slot);
        switch (c.expected) {
        case folded::unchanged:
            EXPECT_FALSE(did_fold) << c.text;
            EXPECT_TRUE(slot == before) << c.text;
            break;
        case folded::to_true:
        case folded::to_false:
            EXPECT_TRUE(did_fold) << c.text;
            // Must come before `std::get<bool>`, which throws if the slot holds another
            // alternative. Being an ASSERT, it also ends the test, so later rows are not run.
            ASSERT_EQ(slot.tag(), tag::boolean) << c.text;
            EXPECT_EQ(std::get<bool>(slot.storage()), c.expected == folded::to_true) << c.text;
            break;
        }
    }
}

TEST(ConstantFolding, NamedFoldsAgreeWithTheKind)
{
    // 1 against 2 under each operation.
    const struct {
        void (*fold)(conditional_expression&, const conditional_expression&, const conditional_expression&);
        bool outcome;
    } cases[] = {
        {zdr::query::fold_equal_node, false},   {zdr::query::fold_not_equal_node, true},
        {zdr::query::fold_less_node, true},     {zdr::query::fold_less_equal_node, true},
        {zdr::query::fold_greater_node, false}, {zdr::query::fold_greater_equal_node, false},
    };
    for (const auto& c : cases) {
        // The node is an `equal` for every row; the outcome comes from the function called, not
        // from the node's own operator.
        conditional_expression slot = zdr::query::make_conditional_equal_node(i(1), i(2));
        // A copy of the shared pointer, not a reference into the slot: it keeps both operands
        // alive while the fold overwrites the slot. Tags are one above the variant index, so
        // `equal`, tag 16, is alternative 15.
        const auto node = std::get<tag::equal - 1>(slot.storage());
        c.fold(slot, node->left, node->right);
        ASSERT_EQ(slot.tag(), tag::boolean);
        EXPECT_EQ(std::get<bool>(slot.storage()), c.outcome);
    }
}

TEST(ConstantFolding, FoldsTheSlotNotTheSharedNode)
{
    // Two trees share one comparison node; folding one slot replaces only
    // that slot's reference, and the node loses no operand.
    conditional_expression slot = zdr::query::make_conditional_less_node(i(1), i(2));
    const conditional_expression other = slot;
    ASSERT_TRUE(zdr::query::fold_comparison(slot));
    EXPECT_TRUE(slot == b(true));
    ASSERT_EQ(other.tag(), tag::less);
    const auto& node = std::get<tag::less - 1>(other.storage());
    EXPECT_TRUE(node->left == i(1));
    EXPECT_TRUE(node->right == i(2));

    // The slot held the last reference to the node that owns the operands.
    conditional_expression last = zdr::query::make_conditional_equal_node(s("abc"), s("abc"));
    // The result has to be worked out before the slot is assigned, since that assignment frees the
    // node and both strings.
    ASSERT_TRUE(zdr::query::fold_comparison(last));
    EXPECT_TRUE(last == b(true));
}

TEST(ConstantFolding, InsideOut)
{
    // (1 = 1) = TRUE: the inner comparison folds first, then the outer one
    // compares two booleans.
    conditional_expression outer =
        zdr::query::make_conditional_equal_node(zdr::query::make_conditional_equal_node(i(1), i(1)), b(true));
    // A reference into the storage of `outer`, so it must not be used once the outer comparison
    // has folded.
    const auto& node = std::get<tag::equal - 1>(outer.storage());
    // Stays because the left operand is still a comparison node, not a constant.
    EXPECT_FALSE(zdr::query::fold_comparison(outer));
    ASSERT_TRUE(zdr::query::fold_comparison(node->left));
    ASSERT_TRUE(zdr::query::fold_comparison(outer));
    EXPECT_TRUE(outer == b(true));
}

TEST(ConstantFolding, OnlyComparisonsFold)
{
    // Constant operands alone are not enough: 1 + 2 is not turned into 3 here.
    for (conditional_expression slot :
         {conditional_expression(zdr::query::make_conditional_and_node(b(true), b(true))),
          conditional_expression(zdr::query::make_conditional_plus_node(i(1), i(2))), i(1), null}) {
        const conditional_expression before = slot;
        EXPECT_FALSE(zdr::query::fold_comparison(slot));
        EXPECT_TRUE(slot == before);
    }

    // NOT NULL and -NULL become the null literal.
    conditional_expression negated = zdr::query::make_conditional_not_node(null);
    zdr::query::fold_to_null(negated);
    EXPECT_EQ(negated.tag(), tag::null);
}

} // namespace

} // namespace test_constant_folding
