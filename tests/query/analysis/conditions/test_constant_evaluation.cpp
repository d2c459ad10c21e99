// Constant folding of whole conditions, parsed from query text. The
// expected texts are worked out by hand from the rules of each operator
// (two's complement wrapping, truncating division, IEEE doubles).
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tests/query/analysis/conditions/condition_text.hpp"
#include "zdr/query/expression/constant_folding.hpp"
#include "zdr/query/expression/factories.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/zdr_api.h"

namespace test_constant_evaluation {

namespace {

using zdr::query::conditional_expression;
using zdr::test::parse_where;
using zdr::test::text_of;

struct fold_case {
    const char* condition;
    const char* folded;
};

std::string folded_text(const char* condition)
{
    conditional_expression c = parse_where(condition);
    zdr::query::fold_constants_in_place(c);
    return text_of(c);
}

TEST(ConstantEvaluation, FoldsWholeConditions)
{
    const fold_case cases[] = {
        // The walk folds operands first, then their node.
        {"1 + 2 = 3", "true"},
        {"x > 1 AND FALSE", "false"},
        {"x > 1 AND TRUE", "(x>1)"},
        {"TRUE AND x > 1", "(x>1)"},
        {"x > 1 OR TRUE", "true"},
        {"x > 1 OR FALSE", "(x>1)"},
        {"FALSE AND (1 / 0 > 1)", "false"},
        {"x > 1 AND x < 5", "((x>1) and (x<5))"},
        {"x > 2 * 3 + 1", "(x>7)"},
        // NULL: comparisons are false, arithmetic and NOT give NULL.
        {"NULL = NULL", "true"},
        {"NULL != NULL", "false"},
        {"NULL < 1", "false"},
        {"x = 1 + NULL", "(x=NULL)"},
        {"NOT NULL", "NULL"},
        {"NULL IS NULL", "false"},
        {"'' IS NULL", "true"},
        {"'a' IS NULL", "false"},
        // int64 arithmetic wraps; division truncates toward zero.
        {"x = 9223372036854775807 + 1", "(x=-9223372036854775808)"},
        {"x = 9223372036854775807 * 2", "(x=-2)"},
        {"x = 0 - 9223372036854775807 - 2", "(x=9223372036854775807)"},
        {"x = 7 / 2", "(x=3)"},
        {"x = (0 - 7) / 2", "(x=-3)"},
        {"x = (0 - 7) % 2", "(x=-1)"},
        {"x = 7 % (0 - 2)", "(x=1)"},
        // A zero divisor gives the int64 null; the smallest int64 is the null,
        // and a null operand gives the null, as a null row does (neither
        // traps).
        {"x = 7 / 0", "(x=-9223372036854775808)"},
        {"x = 7 % 0", "(x=-9223372036854775808)"},
        {"x = 7 / FALSE", "(x=-9223372036854775808)"},
        {"x = (0 - 9223372036854775807 - 1) / (0 - 1)", "(x=-9223372036854775808)"},
        {"x = (0 - 9223372036854775807 - 1) % (0 - 1)", "(x=-9223372036854775808)"},
        {"x = (0 - 9223372036854775807 - 1) * 0", "(x=-9223372036854775808)"},
        {"x = 7 % (0 - 1)", "(x=0)"},
        {"x = (6 & 3)", "(x=2)"},
        {"x = (5 & TRUE)", "(x=1)"},
        {"x = 5 / TRUE", "(x=5)"},
        // Doubles: two doubles divide by zero to NaN, a mixed pair by IEEE.
        {"x = 7.0 / 0.0", "(x=nan)"},
        {"x = 7.0 / 0", "(x=inf)"},
        {"x = 0 / 0.0", "(x=nan)"},
        // The remainder of doubles is the IEEE one, as the rows compute it:
        // 5.5 / 2.0 = 2.75 rounds to 3, 5.5 - 6.0 = -0.5.
        {"x = 5.5 % 2.0", "(x=-0.500000)"},
        {"x = 7.5 % 2.0", "(x=-0.500000)"},
        {"x = 5.0 % 2.0", "(x=1.000000)"},
        {"x = 7.5 % 0.0", "(x=nan)"},
        {"x = 1 + 0.5", "(x=1.500000)"},
        // Booleans.
        {"x = TRUE + TRUE", "(x=true)"},
        {"x = FALSE - TRUE", "(x=false)"},
        {"x = TRUE * FALSE", "(x=false)"},
        // NOT of an int64 stays an int64; the null is not true, so NOT of it
        // is 1.
        {"x = NOT 0", "(x=1)"},
        {"x = NOT 5", "(x=0)"},
        {"x = NOT (7 / 0)", "(x=1)"},
        {"NOT 0.0", "true"},
        {"NOT ''", "true"},
        // Truth of AND / OR over texts and NaN.
        {"'a' AND 'b'", "true"},
        {"'a' AND ''", "false"},
        {"NULL OR 'x'", "true"},
        // Text and patterns.
        {"x = 12 || (0 - 3)", "(x='12-3')"},
        {"x = 'id' || 7", "(x='id7')"},
        {"x = 'id' || (7 / 0)", "(x='')"},
        {"'abc' LIKE 'a%'", "true"},
        {"'abc' NOT LIKE 'a%'", "false"},
        {"'ABC' ILIKE 'a%'", "true"},
        {"'x' LIKE ''", "false"},
        // IN of a literal against a set of its kind.
        {"2 IN (1, 2, 3)", "true"},
        {"'b' IN ('a', 'c')", "false"},
        // A column on the left depends on the rows; `$table` only per table.
        {"x = 1 + 1", "(x=2)"},
        {"$table = 'a' AND x > 1", "(($table='a') and (x>1))"},
        {"'a' = x", "('a'=x)"},
    };
    for (const fold_case& c : cases) EXPECT_EQ(folded_text(c.condition), c.folded) << c.condition;
}

TEST(ConstantEvaluation, FoldingTwiceChangesNothing)
{
    for (const char* condition : {"x > 1 AND TRUE OR y < 2 + 3", "NOT (x = 1 + 1) AND 1 = 1", "x = 7 / 0"}) {
        conditional_expression once = parse_where(condition);
        zdr::query::fold_constants_in_place(once);
        conditional_expression twice = zdr::query::fold_constants(conditional_expression(once));
        EXPECT_EQ(text_of(twice), text_of(once)) << condition;
    }
}

// Another holder of a node keeps the condition it had: the fold works on its
// own copy of every node it changes, and never leaves a moved-from operand
// behind in a node someone else holds.
TEST(ConstantEvaluation, SharedNodesAreCopiedBeforeTheyChange)
{
    for (const char* condition : {"x > 1 AND TRUE", "x > 1 OR FALSE", "x = 1 + 2 AND y > 0", "NOT (1 = 1)"}) {
        const conditional_expression original = parse_where(condition);
        const std::string before = text_of(original);
        conditional_expression folded = original; // shares every node
        zdr::query::fold_constants_in_place(folded);
        EXPECT_EQ(text_of(original), before) << condition;
        EXPECT_NE(text_of(folded), before) << condition;
    }
}

TEST(ConstantEvaluation, TimeArithmeticHasDefinedResults)
{
    using namespace zdr::query;
    const auto ts = [](std::int64_t s, std::int64_t ns) { return conditional_expression(zdr::timespec{s, ns}); };
    const auto fold = [](conditional_expression c) {
        fold_constants_in_place(c);
        return c;
    };
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // Moving back past the epoch clamps to the zero timestamp.
    EXPECT_EQ(fold(make_conditional_minus_node(ts(5, 0), ts(7, 0))), ts(0, 0));
    EXPECT_EQ(fold(make_conditional_minus_node(ts(5, 0), ts(0, 0))), ts(5, 0));
    EXPECT_EQ(fold(make_conditional_plus_node(ts(1, 600'000'000), ts(2, 500'000'000))), ts(4, 100'000'000));
    // A sum beyond the int64 seconds is the null timestamp, never a wrap.
    EXPECT_EQ(fold(make_conditional_plus_node(ts(max, 0), ts(1, 0))), conditional_expression(zdr::null_timespec));
    EXPECT_EQ(fold(make_conditional_plus_node(ts(max, 999'999'999), ts(0, 1))),
              conditional_expression(zdr::null_timespec));
    // Negation: positive operands give zero, others their exact negation.
    EXPECT_EQ(fold(make_conditional_negation_node(ts(3, 0))), ts(0, 0));
    EXPECT_EQ(fold(make_conditional_negation_node(ts(-2, 500'000'000))), ts(1, 500'000'000));
    EXPECT_EQ(fold(make_conditional_negation_node(conditional_expression(zdr::null_timespec))),
              conditional_expression(zdr::null_timespec));
    // Epoch casts: exact, truncated toward zero; a count past the int64
    // range is the int64 null (the null timestamp's seconds are -2^63, the
    // null itself).
    EXPECT_EQ(fold(make_conditional_cast_node(ts(1, 999'999'999), cast_kind::epoch_ms)), conditional_expression(1999));
    EXPECT_EQ(fold(make_conditional_cast_node(ts(-1, 500'000'000), cast_kind::epoch_s)), conditional_expression(0));
    EXPECT_EQ(fold(make_conditional_cast_node(conditional_expression(zdr::null_timespec), cast_kind::epoch_s)),
              conditional_expression(std::numeric_limits<std::int64_t>::min()));
    // 3000-01-01T00:00:00 is 32,503,680,000 s after the epoch: its
    // milliseconds fit an int64, its nanoseconds do not.
    EXPECT_EQ(fold(make_conditional_cast_node(ts(32'503'680'000, 0), cast_kind::epoch_ms)),
              conditional_expression(std::int64_t{32'503'680'000'000}));
    EXPECT_EQ(fold(make_conditional_cast_node(ts(32'503'680'000, 0), cast_kind::epoch_ns)),
              conditional_expression(std::numeric_limits<std::int64_t>::min()));
    try {
        (void)fold(make_conditional_cast_node(ts(1, 0), cast_kind::none));
        ADD_FAILURE() << "a cast of no epoch unit folded";
    } catch (const zdr::api_exception& e) {
        EXPECT_EQ(e.code(), zdr_e_incompatible_type);
    }
}

} // namespace

} // namespace test_constant_evaluation
