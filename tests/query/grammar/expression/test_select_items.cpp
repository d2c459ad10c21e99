// Select items: star forms, aliases, the text kept as written, the items
// the building refuses, and the list around them.
#include <list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar_runner.hpp"
#include "tests/query/select_shape.hpp"
#include "zdr/query/grammar/expression/client_function_rule.hpp"

namespace test_select_items {

namespace {

namespace grammar = zdr::query::grammar;

const grammar::client_function_rule& item_rule()
{
    static const grammar::client_function_rule rule(nullptr);
    return rule;
}

TEST(SelectItems, BuiltFromTheirText)
{
    struct row {
        std::string text;
        std::string expected; // item_shape: tree [AS alias] 'text'
        std::string rest = "";
    };
    const std::vector<row> rows = {
        {"*", "* '*'"},
        {"t.*", "t.* 't.*'"},
        {"*.price", "*.price '*.price'"},
        {"*.*", "*.* '*.*'"},
        {"price", "price 'price'"},
        {"t.price", "t.price 't.price'"},
        {"price AS p", "price AS p 'price AS p'"},
        {"price as P", "price AS P 'price as P'"},
        {"price * 2 AS p", "times(price,2) AS p 'price * 2 AS p'"},
        {"(a + b) AS total", "plus(a,b) AS total '(a + b) AS total'"},
        {"'*' AS s", "'*' AS s ''*' AS s'"},
        {"count(*)", "aggregation{8}(*) 'count(*)'"},
        {"max(price).$timestamp AS ts", "aggregation{49}(price) AS ts 'max(price).$timestamp AS ts'"},
        // The text runs from the first non-blank byte to the end of the last
        // token; inner blanks and line breaks are kept.
        {"  a  *\n 2   ", "times(a,2) 'a  *\n 2'", "   "},
        {"a AS x, b", "a AS x 'a AS x'", ", b"},
    };
    for (const auto& r : rows) {
        zdr::query::client_function item;
        const auto run = zdr::test::run_grammar(item_rule(), r.text, item);
        EXPECT_TRUE(run.matched) << r.text;
        EXPECT_EQ(zdr::test::item_shape(item), r.expected) << r.text;
        EXPECT_EQ(run.rest, r.rest) << r.text;
    }
}

// A refused item is a quiet mismatch with the position back before it.
TEST(SelectItems, RefusedItems)
{
    for (const std::string text : {
             "price AS t.p", // the alias must be a bare name
             "price AS p::json->>'a'",
             "price AS 'p'",
             "price AS (p)",
             "* AS a", // no star under AS
             "t.* AS a",
             "count(*) AS n",
             "a + t.* AS n",
             "a AS x + 1", // AS is no value operator
             "a AND b",    // a condition, not a value
             " x IN (1, 2)",
         }) {
        zdr::query::client_function item;
        const auto run = zdr::test::run_grammar(item_rule(), text, item);
        EXPECT_FALSE(run.matched) << text;
        EXPECT_EQ(run.error, "") << text;
        EXPECT_EQ(run.rest, text) << text;
    }
}

TEST(SelectItems, ListEndsBeforeARefusedItem)
{
    static const grammar::client_functions_rule list(nullptr);
    std::list<zdr::query::client_function> items;
    const auto run = zdr::test::run_grammar(list, "a + 1 AS x , b,* AS c", items);
    EXPECT_TRUE(run.matched);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(zdr::test::item_shape(items.front()), "plus(a,1) AS x 'a + 1 AS x'");
    EXPECT_EQ(zdr::test::item_shape(items.back()), "b 'b'");
    EXPECT_EQ(run.rest, ",* AS c");
}

} // namespace

} // namespace test_select_items
