// A value expression's condition form, and the substitution of one
// sub-condition by another. Expected conditions are written as query text
// and read by the condition grammar, which is independent of the rewrites.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/expression/expression_runner.hpp"
#include "zdr/query/expression/condition_rewrites.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/query/from_ast/condition_from_ast.hpp"
#include "zdr/query/from_ast/expression_from_ast.hpp"

namespace test_condition_rewrites {

namespace {

using zdr::query::conditional_expression;
using zdr::query::expression;

expression value_of(const std::string& text)
{
    const zdr::test::expression_read read = zdr::test::read_expression(text);
    EXPECT_TRUE(read.matched && read.rest.empty()) << text;
    return zdr::query::expression_from_ast(read.node).value_or(expression{});
}

conditional_expression condition_of(const std::string& text)
{
    const zdr::test::expression_read read = zdr::test::read_expression(text);
    EXPECT_TRUE(read.matched && read.rest.empty()) << text;
    return zdr::query::condition_from_ast(read.node).value_or(conditional_expression{});
}

TEST(ConditionRewrites, ValueTreesConvertWhenEveryNodeHasACounterpart)
{
    struct case_ {
        std::string value;
        bool converts;
    };
    const std::vector<case_> cases = {
        {"price", true},
        {"t.price", true},
        {"max(price) > 3", true},
        {"sum(qty) + 1 = 2.5", true},
        {"-price * 2 - qty / 3 % 4", true},
        {"'a' || side", true},
        {"cast(qty AS epoch_ns)", true},
        {"first(price).$timestamp", true},
        // One node without a condition form anywhere is enough.
        {"price + lookup(side)", false},
        {"exp(price) > 1", false},
        {"price > sum(qty) OVER (PARTITION BY side)", false},
        {"covariance(price, qty)", false},
        {"round(price, 2)", false},
    };
    for (const case_& c : cases) {
        const std::optional<conditional_expression> form = zdr::query::to_conditional_expression(value_of(c.value));
        ASSERT_EQ(form.has_value(), c.converts) << c.value;
        if (c.converts) {
            EXPECT_EQ(*form, condition_of(c.value)) << c.value;
        }
    }
    // The null literal is a condition too; a timestamp literal keeps its
    // value (not the boolean alternative).
    const auto null_form = zdr::query::to_conditional_expression(expression{});
    ASSERT_TRUE(null_form);
    EXPECT_EQ(null_form->tag(), zdr::query::condition_tag::null);
    const auto time_form = zdr::query::to_conditional_expression(expression{zdr::timespec{5, 6}});
    ASSERT_TRUE(time_form);
    EXPECT_EQ(*time_form, (conditional_expression{zdr::timespec{5, 6}}));
}

TEST(ConditionRewrites, SubstitutionReplacesEveryOccurrenceOnce)
{
    struct case_ {
        std::string input, target, replacement, expected;
    };
    const std::vector<case_> cases = {
        // Both x are replaced; the x inside the inserted sums is not again.
        {"x > 2 AND x < 5", "x", "x + 1", "x + 1 > 2 AND x + 1 < 5"},
        {"m > 3 OR NOT (m = 1)", "m", "max(price)", "max(price) > 3 OR NOT (max(price) = 1)"},
        {"sum(qty) > 0 AND sum(qty) < count(qty)", "sum(qty)", "g", "g > 0 AND g < count(qty)"},
        // The whole input.
        {"x > 2", "x > 2", "y", "y"},
        // A target that does not occur: an equal tree.
        {"x > 2", "z", "y", "x > 2"},
    };
    for (const case_& c : cases) {
        const conditional_expression input = condition_of(c.input);
        const conditional_expression before = input;
        const conditional_expression out =
            zdr::query::substitute_condition(input, condition_of(c.target), condition_of(c.replacement));
        EXPECT_EQ(out, condition_of(c.expected))
            << c.input << " -> " << zdr::query::conditional_expression_to_string(out);
        EXPECT_EQ(input, before) << "the input changed: " << c.input;
    }
    // A NaN in the target never matches.
    const conditional_expression nan_target{std::numeric_limits<double>::quiet_NaN()};
    const conditional_expression with_nan{std::numeric_limits<double>::quiet_NaN()};
    EXPECT_EQ(zdr::query::substitute_condition(with_nan, nan_target, conditional_expression{1.0}).tag(),
              zdr::query::condition_tag::floating);
    EXPECT_TRUE(std::isnan(std::get<double>(
        zdr::query::substitute_condition(with_nan, nan_target, conditional_expression{1.0}).storage())));
}

} // namespace

} // namespace test_condition_rewrites
