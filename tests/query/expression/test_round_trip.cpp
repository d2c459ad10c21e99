// Expressions printed as query text and read again give the same tree.
//
// The printer writes text for messages and column names, and a few of its
// forms are not query syntax: durations ("+0years, +0months, ..."), sets in
// braces, compiled patterns (r'...'), the prefix form of the null test, the
// offset and window of LEAD and LAG, a sub-select of anything but a column
// or an aggregated column (its selected expression is not kept), the call
// ip over an operand printed with a leading digit, and doubles beyond six
// decimals (cbrt(x) is power(x, 1/3) and prints 0.333333). Those
// forms are left out here; everything else the builders make is covered, by
// the texts of the building rules and by random trees (fixed seed).
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/expression/expression_runner.hpp"
#include "zdr/query/expression/factories.hpp"
#include "zdr/query/expression/makers.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/query/from_ast/condition_from_ast.hpp"
#include "zdr/query/from_ast/expression_from_ast.hpp"

namespace test_round_trip {

namespace {

using zdr::query::conditional_expression;
using zdr::query::expression;
using zdr::query::identifier;

// Reads the text with the query grammar and builds a value tree from the result. An empty result
// means that the text did not parse as a whole, so a caller must test it before using the value.
std::optional<expression> value_of(const std::string& text)
{
    const zdr::test::expression_read read = zdr::test::read_expression(text);
    // A match of just the front of the text counts as a failure. Without the test of rest, a
    // printer that added stray text after a valid expression would still pass, because the tree of
    // the front part compares equal.
    if (!read.matched || !read.rest.empty()) return std::nullopt;
    return zdr::query::expression_from_ast(read.node);
}

// Uses the same grammar entry as value_of and differs in the conversion, so a text such as "a = 1"
// can be read as either kind of tree.
std::optional<conditional_expression> condition_of(const std::string& text)
{
    const zdr::test::expression_read read = zdr::test::read_expression(text);
    if (!read.matched || !read.rest.empty()) return std::nullopt;
    return zdr::query::condition_from_ast(read.node);
}

// Prints the tree, reads the text back and compares twice: tree with tree, then text with text.
// The value must hold no NaN, since a NaN never equals its copy and the first comparison would
// fail on a correct printer.
void expect_value_round_trip(const expression& value)
{
    const std::string printed = zdr::query::expression_to_string(value);
    SCOPED_TRACE(printed);
    const std::optional<expression> again = value_of(printed);
    // Stops before the empty optional is dereferenced. ASSERT returns from this helper alone, so a
    // loop that calls it goes on with its next tree.
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(*again == value);
    // The second printing must repeat the first one exactly. It can show a difference that the
    // printer writes but operator== does not look at.
    EXPECT_EQ(zdr::query::expression_to_string(*again), printed);
}

// Same steps as for values. The text comparison matters more here, because equality of conditions
// leaves the columns list of a node out.
void expect_condition_round_trip(const conditional_expression& condition)
{
    const std::string printed = zdr::query::conditional_expression_to_string(condition);
    SCOPED_TRACE(printed);
    const std::optional<conditional_expression> again = condition_of(printed);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(*again == condition);
    EXPECT_EQ(zdr::query::conditional_expression_to_string(*again), printed);
}

// Starts from text in order to get trees that the grammar really produces. The source text is not
// compared with the printed one, so the printer may choose other letter case, spacing or
// parentheses, as long as its own text reads back to the same tree.
TEST(RoundTrip, ValueExpressionsOfTheBuildingRules)
{
    // The first entries test grouping: "a - b - c" is (a - b) - c and must not come back as a - (b
    // - c), and "(a = b) = c" must keep its meaning without relying on the parentheses of the
    // source. Later entries go through literals, column forms, functions, windows and sub-selects.
    const std::vector<std::string> texts{
        "a + b * c",
        "a * b + c * d",
        "a - b - c",
        "a / b * c % d",
        "a & b = c",
        "(a = b) = c",
        "x || 'y' || z",
        "x at time zone 'Europe/Paris'",
        "round(x at time zone 'UTC') + 1",
        "-x",
        "-5",
        "- -2.5",
        "IF a > 1 THEN b ELSE c",
        "NULL",
        "9223372036854775807",
        "1.5",
        "'text with spaces'",
        "2024-01-01T10:00:00.000000123",
        "t.c",
        "doc::json->'a'->>0",
        "count(*)",
        "count(x)",
        "avg(x)",
        "abs_energy(x)",
        "median(t.price)",
        "first(x).$timestamp",
        "max(x).$timestamp",
        "avg(time_weighted(a, b))",
        "cast(x AS EPOCH_MS)",
        "cast(a + b AS epoch_ns)",
        "lookup(x)",
        "lookup(x, symbol)",
        "lookup('p_', x)",
        "lookup('p_', x, int64)",
        "ip(a)",
        "sqrt(x)",
        "log2(x)",
        "log10(x)",
        "log(a, b)",
        "power(a, 3)",
        "exp(x)",
        "ln(x)",
        "round(x)",
        "floor(x, 2)",
        "ceil(x)",
        "ceiling(x, -1)",
        "round(x, -2, upper)",
        "round(x, 0, inward)",
        "round(x, 3, outward)",
        "has_null(x)",
        "has_no_null(x)",
        "has_value(x)",
        "has_no_value(x + 1)",
        "quantile(x, 0.5)",
        "quantile(x, 0.25, tdigest)",
        "moving_average(x, 10)",
        "moving_sum(x, n)",
        "cumsum(x)",
        "ema(x, 3, 4)",
        "macd(x)",
        "rsi(x, 14)",
        "covariance(a, b)",
        "correlation(a, b)",
        "slope(a, b)",
        "avg(x) OVER ()",
        "avg(x) OVER (w)",
        "sum(x) OVER (PARTITION BY side, product RANGE($timestamp, $unbounded))",
        "count(*) OVER (RANGE(2024-01-01, $timestamp))",
        "row_number(x) OVER (PARTITION BY a)",
        "(SELECT price FROM trades IN RANGE(2024-01-01, 2024-01-02))",
        "(SELECT max(price) FROM trades IN RANGE(a, b))",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::optional<expression> value = value_of(text);
        // This ASSERT stands in the test body, so the first text that does not read ends the whole
        // test and the texts after it are not tried.
        ASSERT_TRUE(value.has_value());
        expect_value_round_trip(*value);
    }
}

TEST(RoundTrip, ConditionsOfTheBuildingRules)
{
    // Covers the places where grouping is easily lost: AND against OR, the AND inside BETWEEN
    // against a logical AND, and NOT before a comparison, a sum or a bare column.
    const std::vector<std::string> texts{
        "a = 1 AND b = 2 OR c",
        "a = 1 OR b = 2 AND c = 3",
        "x & 4 = 4",
        "a < b AND b < c",
        "NOT a = 1",
        "NOT a + 1 = 2",
        "NOT a AND NOT (b)",
        "a BETWEEN 1 AND 5",
        "a NOT BETWEEN 1.5 AND 5",
        "a || b = 'xy'",
        "-x > 2024-01-01",
        "TRUE",
        "x != NULL",
        "cast(x AS epoch_s) >= 1",
        "count(x) > 1 OR sum(y) < 2",
        "min(x).$timestamp > 1",
        "x IN FIND(TAG='a' AND TYPE=TS)",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::optional<conditional_expression> condition = condition_of(text);
        ASSERT_TRUE(condition.has_value());
        expect_condition_round_trip(*condition);
    }
}

// Random trees of the forms above.
class tree_generator {
public:
    // The engine gives the same numbers for the same seed on every platform, but the standard
    // fixes neither the algorithm of uniform_int_distribution nor the order in which function
    // arguments are evaluated. Another compiler or library may therefore build other trees from
    // this seed.
    explicit tree_generator(std::uint64_t seed) : random_{seed} {}

    // Builds a value tree from the top down. Each recursive call passes depth - 1, which bounds
    // the recursion. The depth must start at zero or more, because the stop is a test for exactly
    // 0.
    expression value(int depth)
    {
        // Besides the stop at depth 0, one call in five ends early, which gives trees with
        // branches of unequal length.
        if (depth == 0 || pick(5) == 0) return value_leaf();
        using namespace zdr::query;
        const int d = depth - 1;
        // pick(24) gives 0 to 23. Cases 0 to 22 build a node and 23 falls to the default, a
        // further leaf. A new case needs a larger number here, or it is never drawn.
        switch (pick(24)) {
        case 0: return make_expression_plus_node(value(d), value(d));
        case 1: return make_expression_minus_node(value(d), value(d));
        case 2: return make_expression_times_node(value(d), value(d));
        case 3: return make_expression_divide_node(value(d), value(d));
        case 4: return make_expression_modulus_node(value(d), value(d));
        case 5: return make_expression_bitwise_and_node(value(d), value(d));
        case 6: return make_expression_concat_node(value(d), value(d));
        case 7: return comparison(value(d), value(d));
        case 8: return make_expression_negation_node(value(d));
        // The test of the IF is always a comparison, while its two branches may be any value tree.
        case 9: return make_expression_conditional_node(comparison(value(d), value(d)), value(d), value(d));
        // 1 + pick(4) gives the kinds 1 to 4. The value 5 is left out: timestamp_to_epoch refuses
        // it as an incompatible type.
        case 10: return make_expression_cast_node(value(d), static_cast<cast_kind>(1 + pick(4)));
        case 11: {
            const std::uint8_t type = pick(2) == 0 ? no_column_type : static_cast<std::uint8_t>(pick(6));
            return make_lookup(pick(2) == 0 ? "" : "p_", type, value(d));
        }
        case 12: {
            // ip( followed by digits is the address literal, never the call:
            // ip over an operand printed with a leading digit does not read back.
            expression operand = value(d);
            // An operand such as 5 + a starts with a digit and is replaced by a column, and no
            // name that column() draws starts with one. The cast to unsigned char is needed
            // because isdigit is undefined for negative char values.
            if (std::isdigit(static_cast<unsigned char>(zdr::query::expression_to_string(operand).front())))
                operand = expression(column());
            return make_expression_ip_node(std::move(operand));
        }
        case 13:
            // Both arms are converted to expression so that the conditional operator has one
            // common type.
            return pick(2) == 0 ? expression(make_expression_exponential_node(value(d)))
                                : expression(make_expression_logn_node(value(d)));
        // Five functions of two operands share one slot of the outer switch, so each is drawn a
        // fifth as often as plus or minus.
        case 14: {
            switch (pick(5)) {
            case 0: return make_expression_power_node(value(d), value(d));
            case 1: return make_expression_logarithm_node(value(d), value(d));
            case 2: return make_expression_covariance_node(value(d), value(d));
            case 3: return make_expression_correlation_node(value(d), value(d));
            default: return make_expression_slope_node(value(d), value(d));
            }
        }
        case 15: {
            const auto mode = static_cast<rounding_mode>(pick(5));
            // pick(7) - 3 gives -3 to 3, so negative, zero and positive digit counts are all
            // tried.
            return make_rounding(value(d), pick(7) - 3, mode);
        }
        case 16:
            return pick(2) == 0 ? make_has_null(value(d), static_cast<std::uint8_t>(pick(2)))
                                : make_has_value(value(d), static_cast<std::uint8_t>(pick(2)));
        case 17: {
            // The fractions have at most three decimals, so six printed decimals lose nothing.
            // Even 0.9, which has no exact binary form, comes back as the same double, because
            // reading 0.900000 rounds to the same nearest value.
            constexpr double fractions[] = {0.125, 0.25, 0.5, 0.75, 0.9};
            // The codes 43 to 45 are drawn here with a fraction. They are absent from the table in
            // aggregation(), which would build them without one.
            return make_quantile(value(d), fractions[pick(5)], static_cast<aggregation_code>(43 + pick(3))).value;
        }
        // One time in four the operand is the star of count(*). It is drawn independently of the
        // function, so the star also appears under functions other than count.
        case 18: return make_aggregation(aggregation(), pick(4) == 0 ? expression(identifier("*")) : value(d));
        case 19: return transformation(value(d));
        case 20: return make_aggregation(aggregation(), value(d), window());
        case 21: return make_expression_time_weighted_avg_node(value(d), value(d));
        // The depth is not passed on: a sub-select is built from columns and time points alone and
        // ends its branch.
        case 22: return sub_select();
        default: return value_leaf();
        }
    }

    // The counterpart of value() for condition trees, with the same stopping rule and the same
    // need for a depth of zero or more.
    conditional_expression condition(int depth)
    {
        if (depth == 0 || pick(5) == 0) return condition_leaf();
        using namespace zdr::query;
        const int d = depth - 1;
        // pick(12) gives 0 to 11. Here the default is not a leaf as in value() but the IN FIND
        // form.
        switch (pick(12)) {
        case 0: return make_conditional_and_node(condition(d), condition(d));
        case 1: return make_conditional_or_node(condition(d), condition(d));
        case 2: {
            // NOT written right before a comparison negates the comparison,
            // so a not_ node is never the left operand of one.
            conditional_expression left = condition(d);
            // Puts a unary minus over the NOT, so the left operand becomes -(NOT a) and the
            // printed minus keeps the NOT away from the comparison. The top node alone is
            // examined.
            if (left.tag() == condition_tag::not_) left = make_conditional_negation_node(left);
            // The right operand is drawn in the same argument list that moves left. That is
            // harmless in either order, because condition(d) does not touch left.
            switch (pick(6)) {
            case 0: return make_conditional_equal_node(std::move(left), condition(d));
            case 1: return make_conditional_not_equal_node(std::move(left), condition(d));
            case 2: return make_conditional_less_node(std::move(left), condition(d));
            case 3: return make_conditional_less_equal_node(std::move(left), condition(d));
            case 4: return make_conditional_greater_node(std::move(left), condition(d));
            default: return make_conditional_greater_equal_node(std::move(left), condition(d));
            }
        }
        case 3: return make_conditional_not_node(condition(d));
        case 4: return make_conditional_negation_node(condition(d));
        case 5: return make_conditional_plus_node(condition(d), condition(d));
        case 6: return make_conditional_times_node(condition(d), condition(d));
        case 7: return make_conditional_concat_node(condition(d), condition(d));
        case 8: return make_conditional_bitwise_and_node(condition(d), condition(d));
        case 9: return make_conditional_cast_node(condition(d), static_cast<cast_kind>(1 + pick(4)));
        case 10: {
            constexpr zdr::aggregation_type kinds[] = {zdr::aggregation_type::count, zdr::aggregation_type::sum,
                                                       zdr::aggregation_type::min, zdr::aggregation_type::first,
                                                       zdr::aggregation_type::max_timestamp};
            // The operand is a plain column, never a deeper condition, so this case ends its
            // branch whatever depth remains.
            return make_conditional_aggregation_node(conditional_expression(column()), kinds[pick(5)]);
        }
        default: {
            // The request always has a tag criterion, so the criteria list is never empty. Half of
            // the time an entry type follows it, which gives the two-part form joined by AND
            // inside FIND.
            find_request request;
            request.criteria.push_back(find_request::tag{{std::string(pick(2) == 0 ? "a" : "prices")}});
            if (pick(2) == 0) request.criteria.push_back(find_request::entry_type{zdr::kernel::entry_type::timeseries});
            return make_conditional_in_node(conditional_expression(column()), conditional_expression(request));
        }
        }
    }

private:
    // Gives a number from 0 to n - 1, both included. n must be at least 1, since a distribution
    // whose upper bound lies below its lower one is undefined. Each call advances the shared
    // engine, so an added or removed draw changes the trees that follow.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    identifier column()
    {
        static const char* names[] = {"a", "b", "price", "Size", "$timestamp", "c_1"};
        // One time in eight the column has a table, one time in eight a document path, and
        // otherwise it is a bare name. The names include a capital letter, a leading $ and an
        // underscore with a digit.
        switch (pick(8)) {
        case 0: return identifier("t", "price");
        case 1: {
            identifier doc("doc");
            // The path mixes a text key with a position from 0 to 2, so both kinds of step are
            // printed in one column.
            doc.path = {std::string("k"), std::int32_t{pick(3)}};
            return doc;
        }
        default: return identifier(names[pick(6)]);
        }
    }

    zdr::timespec time_point()
    {
        // The seconds run from 1970 into 2096, so the year has four digits, and the nanoseconds
        // use the full range below one second. A printer that dropped trailing digits of the
        // fraction would be found.
        return zdr::timespec{std::uniform_int_distribution<std::int64_t>(0, 4'000'000'000)(random_),
                             std::uniform_int_distribution<std::int64_t>(0, 999'999'999)(random_)};
    }

    expression value_leaf()
    {
        // Literals are drawn as zero or more, so a minus before one comes from a negation node.
        // The values 5 and 6 both fall to the default and make columns the most frequent leaf.
        switch (pick(7)) {
        case 0: return expression(zdr::query::null_value{});
        case 1: return expression(std::uniform_int_distribution<std::int64_t>(0, 1'000'000'000'000)(random_));
        // Gives 0 to 999.875 in steps of 0.125. Whole results such as 8 / 8.0 = 1.0 matter too:
        // they must read back as a double, because an integer 1 has another tag.
        case 2: return expression(pick(8000) / 8.0); // six decimals print it exactly
        case 3: return expression(std::string(pick(2) == 0 ? "x y" : "EUR"));
        case 4: return expression(time_point());
        default: return expression(column());
        }
    }

    conditional_expression condition_leaf()
    {
        // Adds the truth values, which value_leaf() does not make. Draws 5 to 7 give columns,
        // three leaves in eight.
        switch (pick(8)) {
        case 0: return conditional_expression(zdr::query::null_value{});
        case 1: return conditional_expression(std::uniform_int_distribution<std::int64_t>(0, 1'000'000)(random_));
        case 2: return conditional_expression(pick(800) / 8.0);
        case 3: return conditional_expression(pick(2) == 0);
        case 4: return conditional_expression(std::string("abc"));
        case 5: return conditional_expression(time_point());
        default: return conditional_expression(column());
        }
    }

    // Builds one of the six comparisons. The operands are taken by value and moved once, as a
    // single case runs.
    expression comparison(expression left, expression right)
    {
        using namespace zdr::query;
        switch (pick(6)) {
        case 0: return make_expression_equal_node(std::move(left), std::move(right));
        case 1: return make_expression_not_equal_node(std::move(left), std::move(right));
        case 2: return make_expression_less_node(std::move(left), std::move(right));
        case 3: return make_expression_less_equal_node(std::move(left), std::move(right));
        case 4: return make_expression_greater_node(std::move(left), std::move(right));
        default: return make_expression_greater_equal_node(std::move(left), std::move(right));
        }
    }

    zdr::query::aggregation_code aggregation()
    {
        // The usable codes have gaps, so an index into the table is drawn and not the code itself.
        // The draw takes its limit from the table size, so a code can be added here alone,
        // provided its printed form reads back.
        constexpr std::uint8_t codes[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                          17, 18, 19, 20, 22, 29, 32, 33, 38, 41, 42, 46, 47, 48, 49, 50, 51};
        return static_cast<zdr::query::aggregation_code>(codes[pick(static_cast<int>(std::size(codes)))]);
    }

    expression transformation(expression operand)
    {
        using zdr::query::transformation_kind;
        const auto kind = static_cast<transformation_kind>(1 + pick(9));
        // The number of arguments after the operand. Kinds that the switch does not name keep 0,
        // since further arguments belong to the named kinds.
        int further = 0;
        switch (kind) {
        case transformation_kind::moving_average:
        case transformation_kind::moving_sum:
        case transformation_kind::moving_min:
        case transformation_kind::moving_max: further = 1; break;
        // This kind takes one or two further arguments, macd none to two and rsi none or one, so
        // the optional ones are tried both present and absent.
        case transformation_kind::exponential_moving_average: further = 1 + pick(2); break;
        case transformation_kind::macd: further = pick(3); break;
        case transformation_kind::rsi: further = pick(2); break;
        default: break;
        }
        std::vector<zdr::query::transformation_argument> arguments;
        // An argument is a count from 1 to 50, never 0, or the name n, as in moving_sum(x, n).
        for (int i = 0; i < further; ++i)
            arguments.push_back(pick(2) == 0 ? zdr::query::transformation_argument(std::uint64_t(1 + pick(50)))
                                             : zdr::query::transformation_argument(std::string("n")));
        return zdr::query::make_transformation(kind, std::move(operand), std::move(arguments));
    }

    zdr::query::over_clause window()
    {
        zdr::query::over_clause over;
        // A named window carries nothing but its name, so the function returns before a partition
        // or a range is drawn.
        if (pick(4) == 0) {
            over.name = "w";
            return over;
        }
        if (pick(2) == 0)
            over.partition_by = pick(2) == 0 ? std::vector<std::string>{"a"} : std::vector<std::string>{"a", "Side"};
        const auto bound = [this]() -> zdr::query::window_bound {
            switch (pick(3)) {
            case 0: return {};
            case 1: return zdr::query::range_clause::timestamp_offset{};
            default: return time_point();
            }
        };
        // The bounds are drawn independently, so the begin may lie after the end. That does no
        // harm here, because the window is printed and read but never evaluated.
        over.range.begin = bound();
        over.range.end = bound();
        return over;
    }

    expression sub_select()
    {
        // Limited to a column or max over a column, the two shapes of selection that survive
        // printing.
        const expression selected =
            pick(2) == 0 ? expression(column())
                         : zdr::query::make_aggregation(zdr::aggregation_type::max, expression(column()));
        // Each end of the range is a name or a time point, chosen separately, so mixed ranges such
        // as a name with a time point occur too.
        zdr::query::sub_select::range_begin_type begin = pick(2) == 0
                                                             ? zdr::query::sub_select::range_begin_type(identifier("a"))
                                                             : zdr::query::sub_select::range_begin_type(time_point());
        zdr::query::sub_select::range_end_type end = pick(2) == 0
                                                         ? zdr::query::sub_select::range_end_type(identifier("b"))
                                                         : zdr::query::sub_select::range_end_type(time_point());
        return zdr::query::make_sub_select(selected, identifier("trades"), begin, end);
    }

    std::mt19937_64 random_;
};

TEST(RoundTrip, RandomValueExpressions)
{
    // One generator serves the whole loop, so a tree depends on all draws before it. To get the
    // tree of step 250 again, the earlier ones must be generated first.
    tree_generator generate(20240601);
    for (int i = 0; i < 400; ++i) {
        const expression value = generate.value(4);
        expect_value_round_trip(value);
        // AT TIME ZONE prints without parentheses: it is written at the top.
        if (i % 10 == 0)
            expect_value_round_trip(expression(zdr::query::make_expression_at_time_zone_node(value, "Europe/Paris")));
    }
}

TEST(RoundTrip, RandomConditions)
{
    // Has its own generator, so the trees do not depend on whether or when the other random test
    // runs.
    tree_generator generate(77);
    for (int i = 0; i < 400; ++i) expect_condition_round_trip(generate.condition(4));
}

} // namespace

} // namespace test_round_trip
