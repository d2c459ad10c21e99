// Qualification of a value expression against one table, over expressions
// the grammar builds; the expected texts are written by hand.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/analysis/qualify_expression.hpp"
#include "zdr/query/ast/parsed_statement.hpp"
#include "zdr/query/ast/select_statement.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/query/grammar/parse_query.hpp"

namespace test_qualify_expression {

namespace {

using namespace zdr::query;

// The first select-list item of "SELECT <text> FROM t".
expression value_of(const std::string& text)
{
    const std::string statement_text = "SELECT " + text + " FROM t";
    ast::parsed_statement statement;
    std::string message;
    EXPECT_FALSE(
        grammar::parse_query(statement_text.data(), statement_text.data() + statement_text.size(), statement, message))
        << message;
    return std::get<ast::parsed_select>(statement).select_list.front().expression;
}

statement_table table_with(const std::string& name, const std::vector<std::string>& columns)
{
    statement_table table;
    table.table = zdr::make_named_id(name);
    table.alias = table.table;
    table_columns listed;
    for (const std::string& c : columns) listed.columns.emplace(c, zdr::kernel::column_info{});
    table.columns = std::move(listed);
    return table;
}

TEST(QualifyExpression, UnqualifiedColumnsTakeTheTableAndTheInputStaysAsItIs)
{
    const statement_table trades = table_with("trades", {"price", "qty", "$key"});
    struct qualify_case {
        const char* text;
        const char* want; // empty: refused
        const char* message;
    };
    const qualify_case cases[] = {
        {"price * qty + 1", "((trades.price*trades.qty)+1)", ""},
        // Qualified references are kept, whatever table they name; "$"
        // columns stay unqualified, but "$key" is a column like any other.
        {"quotes.bid + price", "(quotes.bid+trades.price)", ""},
        {"max($timestamp)", "max($timestamp)", ""},
        {"$key", "trades.$key", ""},
        // The first missing column in walk order is the one reported.
        {"price + bid * ask", "", "Could not find column 'bid' in table 'trades'."},
    };
    for (const qualify_case& c : cases) {
        const expression input = value_of(c.text);
        const std::string before = expression_to_string(input);
        std::vector<std::string> messages;
        const auto qualified = qualify_expression_for_table(messages, trades, input);
        if (std::string(c.want).empty()) {
            EXPECT_FALSE(qualified) << c.text;
            EXPECT_EQ(messages, std::vector<std::string>{c.message}) << c.text;
        } else {
            ASSERT_TRUE(qualified) << c.text;
            EXPECT_EQ(expression_to_string(*qualified), c.want) << c.text;
            EXPECT_TRUE(messages.empty()) << c.text;
        }
        EXPECT_EQ(expression_to_string(input), before) << c.text;
    }
}

} // namespace

} // namespace test_qualify_expression
