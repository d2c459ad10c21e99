// Value expressions and conditions built from parse trees. Each row reads a
// text with the expression grammar, builds it, and compares the tree with a
// shape written by hand from the building rules ("-" means: no value).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/expression/expression_shape.hpp"
#include "tests/query/grammar/expression/expression_runner.hpp"
#include "zdr/query/ast/node_makers.hpp"
#include "zdr/query/expression/constant_folding.hpp"
#include "zdr/query/from_ast/condition_from_ast.hpp"
#include "zdr/query/from_ast/expression_from_ast.hpp"

namespace test_expression_from_ast {

namespace {

// Both members point at string literals, so a row owns nothing. The shape is compared by content,
// because expect_built sets it against a std::string.
struct built {
    const char* text;
    const char* shape; // "-": no value / not a condition
};

// Build is a parameter because values and conditions are different types. It takes the root of the
// parse tree and returns an optional-like result that tests as true or false and whose content
// zdr::test::shape can print.
template <class Build>
void expect_built(const std::vector<built>& table, const Build& build)
{
    for (const built& row : table) {
        // Names the text in every failure message; without it all rows would fail at the same line
        // with nothing to tell them apart.
        SCOPED_TRACE(row.text);
        const zdr::test::expression_read read = zdr::test::read_expression(row.text);
        // The text has to be readable even in a "-" row, so "-" stands for a tree the builder
        // refuses and not for a syntax error. ASSERT leaves only this helper: later rows are
        // skipped, while the calling test carries on.
        ASSERT_TRUE(read.matched) << read.error;
        // A text read only in part would be built from its front, so 'a = b = c' could end up
        // judged by the tree of 'a = b'.
        ASSERT_EQ(read.rest, "");
        const auto value = build(read.node);
        // An empty result becomes "-", which lets one string comparison cover both outcomes;
        // *value is evaluated only when there is a value.
        EXPECT_EQ(value ? zdr::test::shape(*value) : std::string("-"), row.shape);
    }
}

void expect_values(const std::vector<built>& table)
{
    expect_built(table, [](const zdr::query::ast::node& node) { return zdr::query::expression_from_ast(node); });
}

// The two sides accept different texts: 'TRUE' and 'NOT x' are conditions but give no value, while
// IF ... THEN ... ELSE gives a value but no condition. A change to one builder therefore needs its
// rows checked in both sets of tables.
void expect_conditions(const std::vector<built>& table)
{
    expect_built(table, [](const zdr::query::ast::node& node) { return zdr::query::condition_from_ast(node); });
}

// The shapes fix the binding order: *, / and % share one level and group from the left, + and -
// come next, then the comparisons, and & binds loosest of these. So 'a & b = c' compares b with c
// first and gives bitwise_and(a,equal(b,c)). Comparisons do not chain: 'a = b = c' has no value,
// but parentheses turn the first comparison into an ordinary operand.
TEST(ExpressionFromAst, OperatorsTakeTheValueSidePriorities)
{
    // The "-" rows also show that a refusal spreads upwards: in 'a + (b like 'c')' only the right
    // operand lacks a value, yet the whole sum is refused. In the same way an AND inside the test
    // of an IF refuses the whole IF.
    expect_values({
        {"a + b * c", "plus(a,times(b,c))"},
        {"a * b + c * d", "plus(times(a,b),times(c,d))"},
        {"a - b - c", "minus(minus(a,b),c)"},
        {"a / b * c % d", "modulus(times(divide(a,b),c),d)"},
        {"a & b = c", "bitwise_and(a,equal(b,c))"},
        {"a = b & c", "bitwise_and(equal(a,b),c)"},
        {"a == b", "equal(a,b)"},
        {"a != b", "not_equal(a,b)"},
        {"a <= b + 1", "less_equal(a,plus(b,1))"},
        {"a = b = c", "-"},
        {"a < b <= c", "-"},
        {"(a = b) = c", "equal(equal(a,b),c)"},
        {"x || 'y' || z", "concat(concat(x,'y'),z)"},
        {"x at time zone 'Europe/Paris'", "at_time_zone{Europe/Paris}(x)"},
        {"x at time zone 'UTC' + 1", "plus(at_time_zone{UTC}(x),1)"},
        {"x as int64", "-"},
        {"a + (b like 'c')", "-"},
        {"a and b", "-"},
        {"x IN (1)", "-"},
        {"x IS NULL", "-"},
        {"NOT x", "-"},
        {"x BETWEEN 1 AND 2", "-"},
        {"-x", "negation(x)"},
        {"-5", "negation(5)"},
        {"IF a > 1 THEN b ELSE c", "conditional(greater(a,1),b,c)"},
        {"IF a > 1 AND b THEN c ELSE d", "-"},
    });
}

// The grammar only writes AT TIME ZONE before a quoted string; trees made
// otherwise are refused on both sides.
TEST(ExpressionFromAst, TimeZoneNeedsAStringLiteral)
{
    namespace nodes = zdr::query::grammar;
    // The right operand is a column where a string literal is needed, so the zone name would not
    // be known when the tree is built.
    const zdr::query::ast::node zone_column =
        nodes::make_binary("at time zone", nodes::make_identifier("x"), nodes::make_identifier("zone_column"));
    EXPECT_FALSE(zdr::query::expression_from_ast(zone_column).has_value());
    EXPECT_FALSE(zdr::query::condition_from_ast(zone_column).has_value());
    // Goes one level lower, with operands that are already built: the integer 1 as zone is refused
    // by make_binary_expression itself.
    EXPECT_FALSE(zdr::query::make_binary_expression("at time zone", zdr::query::expression(zdr::query::identifier("x")),
                                                    zdr::query::expression(std::int64_t{1}))
                     .has_value());
}

// Integers are signed 64-bit: 9223372036854775807 is the largest accepted, and one more gives no
// value instead of wrapping or turning into a double. A bare date means midnight UTC, so
// 2024-01-01 is 19723 days of 86400 seconds, or 1704067200. For a JSON column the path steps are
// kept in order, while the shape shows neither the ::json cast nor the difference between -> and
// ->>.
TEST(ExpressionFromAst, LiteralsAndColumns)
{
    expect_values({
        {"NULL", "NULL"},
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "-"},
        {"1.5", "1.5d"},
        {"'s'", "'s'"},
        {"2024-01-01", "ts(1704067200.0)"},
        {"TRUE", "-"},
        {"10s", "-"},
        {"t.c", "t.c"},
        {"c::json->'a'->>0", "c->'a'->0"},
        {"*", "-"},
        {"t.*", "-"},
        {"x IN FIND(TAG='a')", "-"},
    });
}

// Function names ignore case, but .$timestamp does not. An argument of lookup that names a column
// type is taken as the type, so in lookup('p_', symbol) the prefix itself becomes the operand.
// Rounding digits must fit a signed 32-bit integer: -2147483648 passes and 2147483648 is refused.
// Durations keep their nanoseconds non-negative, so -1500ms is stored as -2 seconds plus 500000000
// nanoseconds. Window lengths may be a positive count, a duration or an unqualified column; -5,
// 2.5, 'n' and t.col are refused.
TEST(ExpressionFromAst, FunctionCalls)
{
    // Aggregation codes: arithmetic_mean 4, count 8, first.$timestamp 46,
    // min.$timestamp 48; quantile methods histogram 43, tdigest 45; column
    // types int64 2, symbol 5, none 255; rounding modes nearest 0, lower 1,
    // upper 2; casts epoch_ms 3; transformations moving_average 1,
    // moving_sum 3, macd 8, rsi 9.
    expect_values({
        {"count(*)", "aggregation{8}(*)"},
        {"COUNT(x)", "aggregation{8}(x)"},
        {"avg(x)", "aggregation{4}(x)"},
        {"arithmetic_mean(x)", "aggregation{4}(x)"},
        {"abs_energy(x)", "aggregation{10}(x)"},
        {"avg(x, y)", "-"},
        {"row_number(x)", "-"},
        {"avg(time_weighted(a, b))", "time_weighted_avg(a,b)"},
        {"AVG(Time_Weighted(a, b))", "time_weighted_avg(a,b)"},
        {"avg(time_weighted(a))", "-"},
        {"cast(x AS EPOCH_MS)", "cast{3}(x)"},
        {"cast(x AS hours)", "-"},
        {"cast(x)", "-"},
        {"lookup(x)", "lookup{255}(x)"},
        {"lookup(x, symbol)", "lookup{5}(x)"},
        {"lookup('p_', x)", "lookup{255}(concat('p_',x))"},
        {"lookup('p_', symbol)", "lookup{5}('p_')"},
        {"lookup('p_', x, int64)", "lookup{2}(concat('p_',x))"},
        {"lookup(x, y)", "-"},
        {"ip(a)", "ip(a)"},
        {"sqrt(x)", "power(x,0.5d)"},
        {"power(x, 0.5)", "power(x,0.5d)"},
        {"cbrt(x)", "power(x,0.3333333333333333d)"},
        {"log2(x)", "logarithm(x,2d)"},
        {"log10(x)", "logarithm(x,10d)"},
        {"log(a, b)", "logarithm(a,b)"},
        {"exp(x)", "exponential(x)"},
        {"ln(x)", "logn(x)"},
        {"round(x)", "rounding{0,0}(x)"},
        {"floor(x, 2)", "rounding{1,2}(x)"},
        {"ceiling(x)", "rounding{2,0}(x)"},
        {"round(x, -2, upper)", "rounding{2,-2}(x)"},
        {"round(x, 0, inward)", "rounding{3,0}(x)"},
        {"round(x, 2147483648)", "-"},
        {"round(x, -2147483648)", "rounding{0,-2147483648}(x)"},
        {"round(x, 1.5)", "-"},
        {"round(x, 1, 'upper')", "-"},
        {"has_null(x)", "has_null{0}(aggregation{8}($timestamp),aggregation{8}(x))"},
        {"has_no_value(x)", "has_value{1}(aggregation{8}(x))"},
        {"quantile(x, 0.5)", "quantile{0.5}(aggregation{43}(x))"},
        {"quantile(x, 0.5, tdigest)", "quantile{0.5}(aggregation{45}(x))"},
        {"quantile(x, 1)", "-"},
        {"quantile(x, 1.5)", "-"},
        {"moving_average(x, 10)", "transformation{1;10}(x)"},
        {"moving_average(x)", "-"},
        {"cumsum(x, 1)", "-"},
        {"ema(x)", "-"},
        {"macd(x)", "transformation{8}(x)"},
        {"rsi(x)", "transformation{9}(x)"},
        {"moving_sum(x, 1500ms)", "transformation{3;dur(0,0,0,1,500000000)}(x)"},
        {"moving_sum(x, -1500ms)", "transformation{3;dur(0,0,0,-2,500000000)}(x)"},
        {"moving_sum(x, n)", "transformation{3;n}(x)"},
        {"moving_sum(x, -5)", "-"},
        {"moving_sum(x, 2.5)", "-"},
        {"moving_sum(x, 'n')", "-"},
        {"moving_sum(x, t.col)", "-"},
        {"first(x).$timestamp", "aggregation{46}(x)"},
        {"min(x).$timestamp", "aggregation{48}(x)"},
        {"sum(x).$timestamp", "-"},
        {"x.$timestamp", "x.$timestamp"}, // the column $timestamp of table x
        {"first(x).$Timestamp", "-"},
        {"covariance(a, b)", "covariance(a,b)"},
        {"correlation(a, b)", "correlation(a,b)"},
        {"slope(a, b)", "slope(a,b)"},
        {"covariance(a)", "-"},
        {"unknown_function(x)", "-"},
    });
}

// lead and lag default to an offset of 1 and to NULL as the replacement value; a given offset must
// be an integer literal. With OVER, row_number(x) is accepted although the plain call is refused,
// and sqrt is refused because it is not an aggregation.
TEST(ExpressionFromAst, WindowFunctions)
{
    // The braces hold, split by semicolons, the aggregation code or the offset, the window name,
    // the partition columns and the two range bounds. Without RANGE both bounds are unbounded. A
    // bound of plain $timestamp is written as a zero offset, '- 1h' as -3600 seconds and '+5min'
    // without $timestamp as a bare duration of 300 seconds.
    expect_values({
        {"lead(x) OVER ()", "lead{1;;;unbounded,unbounded}(x,NULL)"},
        {"lag(x, 3, 0) OVER (w)", "lag{3;w;;unbounded,unbounded}(x,0)"},
        {"lead(x, 0) OVER ()", "lead{0;;;unbounded,unbounded}(x,NULL)"},
        // A negative count as its two's complement: analysis refuses it by size.
        {"lead(x, -1) OVER ()", "lead{18446744073709551615;;;unbounded,unbounded}(x,NULL)"},
        {"lead(x, 1.5) OVER ()", "-"},
        {"lead(x, n) OVER ()", "-"},
        {"lead() OVER ()", "-"},
        {"lead(a, 1, 2, 3) OVER ()", "-"},
        {"avg(x) OVER (PARTITION BY a, b RANGE($timestamp - 1h, $timestamp))",
         "window{4;;a,b;$timestamp+dur(0,0,0,-3600,0),$timestamp+dur(0,0,0,0,0)}(x)"},
        {"sum(x) OVER (RANGE($unbounded, +5min))", "window{9;;;unbounded,dur(0,0,0,300,0)}(x)"},
        {"sum(x) OVER (RANGE($timestamp - 1500ms, $timestamp))",
         "window{9;;;$timestamp+dur(0,0,0,-2,500000000),$timestamp+dur(0,0,0,0,0)}(x)"},
        {"count(*) OVER ()", "window{8;;;unbounded,unbounded}(*)"},
        {"avg(x, y) OVER ()", "-"},
        {"sqrt(x) OVER ()", "-"},
        {"row_number(x) OVER ()", "window{39;;;unbounded,unbounded}(x)"},
        {"row_number() OVER ()", "-"},
        {"avg(x) OVER (partitioned)", "-"},
        {"x OVER ()", "-"},
    });
}

// An IN list is sorted and loses its duplicates, so (1, 2, 2, 3) becomes {1,2,3}. One double turns
// the whole list into doubles: (3, 1.5) becomes {1.5d,3d}. Numbers mixed with strings are refused,
// as are TRUE and NULL as elements.
TEST(ConditionFromAst, LeavesListsAndCalls)
{
    // The sign belongs to the number in a list: -9223372036854775808 is accepted although its
    // digits alone exceed the signed 64-bit range. A doubled sign, as in '- -3', yields the double
    // 3.
    expect_conditions({
        {"TRUE", "true"},
        {"NULL", "NULL"},
        {"42", "42"},
        {"18446744073709551615", "-"},
        {"10s", "-"},
        {"*", "-"},
        {"t.c", "t.c"},
        {"c::json->>'a'", "c->'a'"},
        {"-x", "negation(x)"},
        {"NOT x", "not_(x)"},
        {"x IN FIND(TAG='a')", "in_(x,find)"},
        {"x IN (1, 2, 2, 3)", "in_(x,{1,2,3})"},
        {"x IN (3, 1.5)", "in_(x,{1.5d,3d})"},
        {"x IN ('b', 'a')", "in_(x,{'a','b'})"},
        {"x IN (2024-01-02, 2024-01-01)", "in_(x,{ts(1704067200.0),ts(1704153600.0)})"},
        {"x IN (1, 'a')", "-"},
        {"x IN (TRUE)", "-"},
        {"x IN (NULL)", "-"},
        {"x IN (-9223372036854775808)", "in_(x,{-9223372036854775808})"},
        {"x IN (- -3)", "in_(x,{3d})"},
        {"x IN (-1.5, 2)", "in_(x,{-1.5d,2d})"},
        {"cast(x AS epoch_ms) > 1", "greater(cast{3}(x),1)"},
        {"cast(x AS hours) > 1", "-"},
        {"cast(x, y) > 1", "-"},
        {"count(x) > 1", "greater(aggregation{8}(x),1)"},
        {"row_number(x) > 1", "-"},
        {"max(x, y) > 1", "-"},
        {"min(x).$timestamp > 1", "greater(aggregation{48}(x),1)"},
        {"sum(x).$timestamp > 1", "-"},
        {"min(x).other > 1", "-"},
        {"f(x) OVER () > 1", "-"},
    });
}

// BETWEEN includes both ends and becomes two comparisons joined by AND; NOT BETWEEN is the
// opposite, two strict comparisons joined by OR. AND normally binds before OR, but a closing IS
// NULL changes the grouping: 'a = 1 OR b = 2 AND c IS NULL' joins the OR first, while the same
// text ending in 'c = 3' joins the AND first.
TEST(ConditionFromAst, ChainsBetweenAndNullTests)
{
    // NOT takes a whole comparison, IN or LIKE after it, but stops before an AND. When arithmetic
    // follows, it takes only the first operand: 'NOT a + 1 = 2' becomes equal(plus(not_(a),1),2).
    // LIKE patterns appear already translated, 'a%' as a.*, whereas the patterns of ~ and its
    // relatives stay as written.
    expect_conditions({
        {"a BETWEEN 1 AND 5", "and_(greater_equal(a,1),less_equal(a,5))"},
        {"a NOT BETWEEN 1 AND 5", "or_(less(a,1),greater(a,5))"},
        {"a = 1 AND b IS NULL", "and_(equal(a,1),is_null(b))"},
        {"a = 1 OR b = 2 AND c IS NULL", "and_(or_(equal(a,1),equal(b,2)),is_null(c))"},
        {"a + b IS NOT NULL", "not_(is_null(plus(a,b)))"},
        {"x = 1 OR c BETWEEN 1 AND 2", "or_(equal(x,1),and_(greater_equal(c,1),less_equal(c,2)))"},
        {"a = 1 OR b = 2 AND c = 3", "or_(equal(a,1),and_(equal(b,2),equal(c,3)))"},
        {"x & 4 = 4", "bitwise_and(x,equal(4,4))"},
        {"a < b < c", "-"},
        {"a = b + 1 = c", "-"},
        {"a < b AND b < c", "and_(less(a,b),less(b,c))"},
        {"x IN (1, 2) = y", "equal(in_(x,{1,2}),y)"},
        {"NOT a = 1", "not_(equal(a,1))"},
        {"NOT a = b AND c", "and_(not_(equal(a,b)),c)"},
        {"NOT a + 1 = 2", "equal(plus(not_(a),1),2)"},
        {"NOT a IN (1, 2) OR NOT b", "or_(not_(in_(a,{1,2})),not_(b))"},
        {"NOT a LIKE 'x%' AND c", "and_(not_(match(a,r'x.*')),c)"},
        {"ts AT TIME ZONE 'UTC' = x", "equal(at_time_zone{UTC}(ts),x)"},
        {"a || b = 'xy'", "equal(concat(a,b),'xy')"},
        {"x NOT IN (1, 2)", "not_(in_(x,{1,2}))"},
        {"x LIKE 'a%'", "match(x,r'a.*')"},
        {"x ILIKE 'a_'", "insensitive_match(x,r'a.'i)"},
        {"x NOT LIKE 'a'", "no_match(x,r'a')"},
        {"x !~ 'b+'", "no_match(x,r'b+')"},
        {"x ~* 'b'", "insensitive_match(x,r'b'i)"},
        {"IF a THEN b ELSE c", "-"},
        {"x AS y", "-"},
    });
}

// The builder leaves constant comparisons as nodes; the fold of statement
// analysis turns them into boolean literals afterwards (and leaves columns,
// other than $table, alone). Expected values by hand from the fold rules.
TEST(ConditionFromAst, ConstantComparisonsAreLeftToTheFold)
{
    // Integers and doubles compare by value, and NULL = NULL folds to true instead of staying
    // unknown as in standard SQL. An integer against a string is not folded, so '1 = 'a'' keeps
    // its node.
    const std::vector<built> table{
        {"1 = 1.0", "true"},           {"2 < 1", "false"},
        {"'a' < 'ab'", "true"},        {"2024-01-01 >= 2024-01-02", "false"},
        {"NULL = NULL", "true"},       {"NULL != 1", "false"},
        {"TRUE = 1", "true"},          {"1 = 'a'", "equal(1,'a')"},
        {"$table = 'prices'", "true"}, {"x = 1", "equal(x,1)"},
    };
    // The loop is written out instead of calling expect_conditions because each condition is
    // examined twice, before and after the fold.
    for (const built& row : table) {
        SCOPED_TRACE(row.text);
        const zdr::test::expression_read read = zdr::test::read_expression(row.text);
        ASSERT_TRUE(read.matched) << read.error;
        std::optional<zdr::query::conditional_expression> condition = zdr::query::condition_from_ast(read.node);
        // Needed before the dereferences below, which are undefined on an empty optional.
        ASSERT_TRUE(condition.has_value());
        // The conversion to std::string makes this a comparison of characters; == on two const
        // char* would compare addresses.
        const bool folds = std::string(row.shape) == "true" || std::string(row.shape) == "false";
        // Only rows that fold can be checked for a difference: 'x = 1' has the same shape before
        // and after, so the inequality would fail there.
        if (folds) {
            EXPECT_NE(zdr::test::shape(*condition), row.shape) << "built already folded";
        }
        // Rewrites the condition in place, which is why it is held in a non-const variable.
        zdr::query::fold_comparison(*condition);
        EXPECT_EQ(zdr::test::shape(*condition), row.shape);
    }
}

} // namespace

} // namespace test_expression_from_ast
