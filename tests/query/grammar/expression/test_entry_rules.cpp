// The rules through which statements take expressions: value expressions,
// conditions, the source text of a select item, aggregated table columns,
// UPDATE assignments.
#include <list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/expression/expression_shape.hpp"
#include "tests/query/grammar_runner.hpp"
#include "zdr/query/expression/contains_aggregation.hpp"
#include "zdr/query/expression/names.hpp"
#include "zdr/query/grammar/expression/aggregated_table_function_rule.hpp"
#include "zdr/query/grammar/expression/entry_rules.hpp"
#include "zdr/query/grammar/expression/update_assignments_rule.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"

namespace test_entry_rules {

namespace {

namespace grammar = zdr::query::grammar;
using zdr::test::shape;

// Runs each entry rule on short texts and checks whether it matched, the shape of what it read and
// the text it left. The rules are static in their tests, so each is built once, and they all take
// the address of this one context. run() binds that context to a new local one for every read and
// passes the local one to the shared grammar runner. The last test uses the expression rule only
// to build trees for contains_aggregation.
grammar::error_context shared_context;

// The binding must live until run_grammar returns, because the rule knows only the address of
// shared_context, while the runner is given `local`.
template <class Grammar, class Attribute>
zdr::test::grammar_run run(const Grammar& rule, std::string_view text, Attribute& attribute)
{
    grammar::error_context local;
    const grammar::error_context_binding binding(&shared_context, &local);
    return zdr::test::run_grammar(rule, text, attribute, &local);
}

TEST(EntryRules, ConditionsAndExpressions)
{
    static const grammar::condition_rule condition(&shared_context);
    static const grammar::expression_rule expression(&shared_context);

    zdr::query::conditional_expression where;
    // The condition rule accepts a bare column as an operand of AND, here b, next to a comparison.
    EXPECT_TRUE(run(condition, "a > 1 AND b", where).matched);
    EXPECT_EQ(shape(where), "and_(greater(a,1),b)");

    // Parsed, but no condition: the rule fails where the expression began.
    const zdr::test::grammar_run mixed = run(condition, "x IN (1, 'a')", where);
    EXPECT_FALSE(mixed.matched);
    EXPECT_EQ(mixed.rest, "x IN (1, 'a')");
    EXPECT_EQ(mixed.error, "");

    zdr::query::expression value;
    // Blanks before the expression are skipped, but the blank after its last token is not
    // consumed, so the rest starts with it.
    const zdr::test::grammar_run product = run(expression, "  price * 2 DESC", value);
    EXPECT_TRUE(product.matched);
    EXPECT_EQ(shape(value), "times(price,2)");
    EXPECT_EQ(product.rest, " DESC");
    // An alias makes the value expression fail as a whole instead of being left over; the raw item
    // rules below do take one. A logical operator such as AND belongs to conditions and fails here
    // too.
    EXPECT_FALSE(run(expression, "a + 1 AS x", value).matched);
    EXPECT_FALSE(run(expression, "a AND b", value).matched);
}

// The text of a select item: from its first non-blank byte to the end of
// its last token, inner white space and line breaks kept as written.
TEST(EntryRules, RawTextOfAnItem)
{
    static const grammar::raw_expression_rule item(&shared_context);
    // Gives the text of the item and the rest after it, with "-" standing for no match. The text
    // is copied from the source range the rule reports, not rebuilt from the tree.
    const auto text_of = [](std::string_view text) -> std::pair<std::string, std::string> {
        grammar::raw_node read;
        const zdr::test::grammar_run result = run(item, text, read);
        if (!result.matched) return {"-", result.rest};
        return {std::string(read.first.begin(), read.first.end()), result.rest};
    };
    // The two blanks in front are dropped, the two inside stay in the text, and the two before the
    // comma go to the rest.
    EXPECT_EQ(text_of("  price *  2  , b"), (std::pair<std::string, std::string>{"price *  2", "  , b"}));
    EXPECT_EQ(text_of("a\n+\nb AS total"), (std::pair<std::string, std::string>{"a\n+\nb AS total", ""}));
    // The leading blanks are gone from the rest even though no item matched.
    EXPECT_EQ(text_of("  )"), (std::pair<std::string, std::string>{"-", ")"}));
}

// A select list: the items in order with their texts; a "," that no item
// follows is left to the statement, with what comes after it.
TEST(EntryRules, ListOfItems)
{
    static const grammar::raw_expression_list_rule list(&shared_context);
    struct row {
        const char* text;
        std::vector<std::string> items;
        const char* rest;
    };
    // The comma inside f(a, b) belongs to the call and does not split the list. In "a, , b" the
    // first comma is read, no item follows, and the rule steps back to before that comma.
    const std::vector<row> table{
        {"a, b AS x ,count(*) FROM t", {"a", "b AS x", "count(*)"}, " FROM t"},
        {"f(a, b), c", {"f(a, b)", "c"}, ""},
        {"a, , b", {"a"}, ", , b"},
        {"a,", {"a"}, ","},
        {", a", {}, ", a"},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.text);
        std::vector<grammar::raw_node> read;
        const zdr::test::grammar_run result = run(list, r.text, read);
        // A list needs at least one item, so a text that starts with a comma is no match and stays
        // whole in the rest.
        EXPECT_EQ(result.matched, !r.items.empty());
        EXPECT_EQ(result.rest, r.rest);
        if (!result.matched) continue;
        std::vector<std::string> texts;
        for (const grammar::raw_node& item : read) texts.emplace_back(item.first.begin(), item.first.end());
        EXPECT_EQ(texts, r.items);
    }
}

// A full entry is an aggregation call, OVER $window and an alias. An entry that lacks a part of
// this may fall back to a plain column: "count(x) AS c" has no OVER, so it reads the column count
// and leaves "(x) AS c".
TEST(EntryRules, AggregatedTableFunctions)
{
    static const grammar::aggregated_table_function_rule function(&shared_context);
    struct row {
        // The rows also vary the case of the keywords, leave out the blanks around them and put
        // .$timestamp before or after the argument. Both positions give the same code, 46 for
        // first.
        const char* text;
        const char* value; // shape of the expression
        const char* name;
        const char* rest;
    };
    // Aggregation codes: arithmetic_mean 4, count 8, sum 9, sum_of_squares 10,
    // first.$timestamp 46, max.$timestamp 49.
    const std::vector<row> table{
        {"AVG(price) over $WINDOW as a", "aggregation{4}(price)", "a", ""},
        {"sum_of_squares(x) OVER $window AS s", "aggregation{10}(x)", "s", ""},
        {"max(x).$timestamp OVER $window AS t", "aggregation{49}(x)", "t", ""},
        {"first.$timestamp(p) OVER $window AS t", "aggregation{46}(p)", "t", ""},
        {"first(p).$timestamp OVER $window AS t", "aggregation{46}(p)", "t", ""},
        {"sum(a + b)OVER$windowAS s", "aggregation{9}(plus(a,b))", "s", ""},
        {"sym", "sym", "", ""},
        {"count(x) AS c", "count", "", "(x) AS c"},
        {"sum(p).$timestamp OVER $window AS t", "sum", "", "(p).$timestamp OVER $window AS t"},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.text);
        zdr::query::aggregated_table_function parsed;
        const zdr::test::grammar_run result = run(function, r.text, parsed);
        // Stops the test at the first row that does not match, since `parsed` would then hold
        // nothing worth comparing; the rule's message is printed with it.
        ASSERT_TRUE(result.matched) << result.error;
        EXPECT_EQ(shape(parsed.value), r.value);
        EXPECT_EQ(parsed.name, r.name);
        EXPECT_EQ(result.rest, r.rest);
    }
    // After a call that can take .$timestamp, the dot commits the rule: what follows must be
    // $timestamp without a blank, or a syntax error is reported instead of a fallback to a column.
    zdr::query::aggregated_table_function parsed;
    const std::string spaced = run(function, "max(x). $timestamp OVER $window AS t", parsed).error;
    EXPECT_EQ(spaced.substr(0, 20), "At line 1: expected ");
    // The last line of the message holds the caret. "max(x)." is 7 characters long, so 7 spaces
    // put the caret under the blank that follows the dot.
    EXPECT_EQ(spaced.substr(spaced.rfind('\n')), "\n       ^"); // right after the dot
    EXPECT_NE(run(function, "max(price).x", parsed).error, "");

    // In a list, a plain column such as sym may stand next to full entries. The last comma has no
    // entry after it and stays in the rest with the blank before it.
    static const grammar::aggregated_table_function_list_rule list(&shared_context);
    std::list<zdr::query::aggregated_table_function> functions;
    const zdr::test::grammar_run listed = run(list, "avg(price) OVER $window AS a, sym ,", functions);
    EXPECT_TRUE(listed.matched);
    EXPECT_EQ(functions.size(), 2u);
    EXPECT_EQ(listed.rest, " ,");
}

// Every name an aggregated table column or a value expression calls an
// aggregation by, with its code, and names that are not calls there.
TEST(EntryRules, AggregationNamesOfCalls)
{
    // Several names may share a code, as avg and arithmetic_mean do with 4, so the table maps
    // names to codes and not the other way round.
    static const grammar::aggregated_table_function_rule function(&shared_context);
    const std::vector<std::pair<std::string, int>> calls{
        {"first", 0},
        {"last", 1},
        {"min", 2},
        {"max", 3},
        {"arithmetic_mean", 4},
        {"avg", 4},
        {"harmonic_mean", 5},
        {"geometric_mean", 6},
        {"quadratic_mean", 7},
        {"count", 8},
        {"sum", 9},
        {"sum_of_squares", 10},
        {"abs_energy", 10},
        {"spread", 11},
        {"sample_variance", 12},
        {"sample_stddev", 13},
        {"population_variance", 14},
        {"population_stddev", 15},
        {"abs_min", 16},
        {"abs_max", 17},
        {"product", 18},
        {"skewness", 19},
        {"kurtosis", 20},
        {"distinct_count", 22},
        {"adjacent_count", 29},
        {"sum_of_abs", 32},
        {"sum_of_abs_changes", 33},
        {"array_accum", 38},
        {"row_number", 39},
        {"median", 41},
        {"approximate_median", 42},
        {"first.$timestamp", 46},
        {"last.$timestamp", 47},
        {"min.$timestamp", 48},
        {"max.$timestamp", 49},
        {"abs_min.$timestamp", 50},
        {"abs_max.$timestamp", 51},
    };
    // Changes ASCII letters only; dots, underscores and $ stay, so first.$timestamp becomes
    // FIRST.$TIMESTAMP.
    const auto upper = [](std::string text) {
        for (char& c : text)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return text;
    };
    for (const auto& [name, code] : calls) {
        // Each name is tried as listed and in capitals, because both the grammar and the name
        // lookup must ignore case.
        for (const std::string& written : {name, upper(name)}) {
            SCOPED_TRACE(written);
            zdr::query::aggregated_table_function parsed;
            const zdr::test::grammar_run result = run(function, written + "(x) OVER $window AS a", parsed);
            ASSERT_TRUE(result.matched) << result.error;
            EXPECT_EQ(shape(parsed.value), "aggregation{" + std::to_string(code) + "}(x)");
            EXPECT_EQ(result.rest, "");
            // The lookup by name must agree with the code the grammar produced. The value is
            // checked for presence before it is dereferenced below.
            const auto kind = zdr::query::aggregation_type_from_name(written);
            ASSERT_TRUE(kind.has_value());
            EXPECT_EQ(static_cast<int>(*kind), code);
        }
    }
    // Printed names without a call of this form: the entry falls back to the
    // plain column of that name.
    for (const std::string name :
         {"covariance", "correlation", "slope", "time_weighted_avg", "histogram", "qdigest", "tdigest", "unknown"}) {
        SCOPED_TRACE(name);
        zdr::query::aggregated_table_function parsed;
        const zdr::test::grammar_run result = run(function, name + "(x) OVER $window AS a", parsed);
        // The entry still matches here, so only the shape shows the difference: the bare name
        // instead of an aggregation.
        ASSERT_TRUE(result.matched) << result.error;
        EXPECT_EQ(shape(parsed.value), name);
        // The lookup by name must refuse these names as well, in step with the grammar.
        EXPECT_FALSE(zdr::query::aggregation_type_from_name(name).has_value());
    }
    EXPECT_FALSE(zdr::query::aggregation_type_from_name("").has_value());
}

TEST(EntryRules, UpdateAssignments)
{
    static const grammar::update_assignments_rule assignments(&shared_context);
    // Writes each pair as column=value; in the order read, so one string checks the count, the
    // order and the values together.
    const auto read = [](std::string_view text) {
        std::vector<grammar::update_assignment> pairs;
        const zdr::test::grammar_run result = run(assignments, text, pairs);
        std::string out;
        for (const auto& [column, value] : pairs) out += zdr::test::identifier_shape(column) + "=" + shape(value) + ";";
        return std::make_tuple(result.matched, out, result.rest, result.error);
    };
    EXPECT_EQ(read("a = 5, b = c"), std::make_tuple(true, std::string("a=5;b=c;"), std::string(), std::string()));
    EXPECT_EQ(read("t.a = 5.0, b = 'x', c = NULL, d = b > 1"),
              std::make_tuple(true, std::string("t.a=5d;b='x';c=NULL;d=greater(b,1);"), std::string(), std::string()));
    // A value is one literal, one column or a comparison, not arithmetic: reading stops after 5
    // and the sum is left to the caller.
    EXPECT_EQ(read("a = 5 + 1"), std::make_tuple(true, std::string("a=5;"), std::string(" + 1"), std::string()));
    // A missing = after the column is a syntax error, not a quiet mismatch. The first 11
    // characters are the fixed start of the message, and the rest begins at the 5, where the = was
    // expected.
    EXPECT_EQ(std::get<3>(read("a 5")).substr(0, 11), "At line 1: ");
    EXPECT_EQ(std::get<2>(read("a 5")), "5");
    EXPECT_EQ(std::get<2>(read("a = ")), "");
}

// A call with OVER () is not an aggregate itself, but its arguments are still searched: sum(x)
// OVER () gives false, while sum(count(x)) OVER () gives true because of the inner count.
TEST(ContainsAggregation, FindsAggregatesBelowAnyOperatorButNotInSubSelects)
{
    static const grammar::expression_rule expression(&shared_context);
    // The rows place the aggregate at the top, under an operator and in an ELSE branch. In the
    // last row max stands inside the sub-select and does not count for the outer expression.
    const std::vector<std::pair<const char*, bool>> table{
        {"x", false},
        {"1", false},
        {"count(x)", true},
        {"a + count(x)", true},
        {"sum(x) OVER ()", false},
        {"sum(count(x)) OVER ()", true},
        {"IF a > 1 THEN b ELSE max(c)", true},
        {"covariance(a, b)", true},
        {"first(x).$timestamp", true},
        {"moving_average(x, 3) + round(y)", false},
        {"lag(x) OVER ()", false},
        {"(SELECT max(p) FROM t IN RANGE(2024-01-01, +1d))", false},
    };
    for (const auto& [text, aggregated] : table) {
        SCOPED_TRACE(text);
        zdr::query::expression value;
        // The text has to parse first; otherwise the check below would judge an expression that
        // was never read.
        ASSERT_TRUE(run(expression, text, value).matched);
        EXPECT_EQ(zdr::query::contains_aggregation(value), aggregated);
    }
    // A default-constructed expression is valid input and holds no aggregate.
    EXPECT_FALSE(zdr::query::contains_aggregation(zdr::query::expression()));
}

} // namespace

} // namespace test_entry_rules
