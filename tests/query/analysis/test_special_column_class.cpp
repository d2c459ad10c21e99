// The dependency class of value expressions: `$timestamp` only, `$table`
// only, constants, ordinary columns, sub-selects.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "zdr/query/analysis/special_column_class.hpp"
#include "zdr/query/expression/expression.hpp"
#include "zdr/query/expression/factories.hpp"

namespace {

using namespace zdr::query;
using sc = special_class;

// Builds a bare reference: no table qualifier and no path. Special and ordinary columns get the
// same shape here, so only the name can tell them apart; rows that need a qualifier or a path
// build their identifier themselves.
expression col(const char* name) { return identifier{name}; }

// The first operand picks the row, the second the column. The table is not symmetric: for two
// different special columns the right one wins, so swapping the arguments changes the result.
TEST(SpecialColumnClass, CombinationTable)
{
    // Written out by hand from the rules: equal classes stay, a constant
    // yields to the other side, a special column yields to the other side,
    // an ordinary column or a sub-select wins over a special column, and a
    // column beside a sub-select is a column.
    const sc table[5][5] = {
        {sc::timestamp, sc::table, sc::timestamp, sc::column, sc::sub_select},
        {sc::timestamp, sc::table, sc::table, sc::column, sc::sub_select},
        {sc::timestamp, sc::table, sc::constant, sc::column, sc::sub_select},
        {sc::column, sc::column, sc::column, sc::column, sc::column},
        {sc::sub_select, sc::sub_select, sc::sub_select, sc::column, sc::sub_select},
    };
    // The casts tie the table to the enumerators' numeric values: 1 to 5 must stay timestamp,
    // table, constant, column, sub_select. For example, a = 1, b = 2 reads table[0][1], which is
    // table, while a = 2, b = 1 reads table[1][0], which is timestamp. Renumbering the enum means
    // reordering rows and columns alike.
    for (std::uint32_t a = 1; a <= 5; ++a)
        for (std::uint32_t b = 1; b <= 5; ++b)
            EXPECT_EQ(special_class_combine(sc{a}, sc{b}), table[a - 1][b - 1]) << a << " " << b;
}

TEST(SpecialColumnClass, Expressions)
{
    const expression ts = col("$timestamp");
    const expression table = col("$table");
    const expression price = col("price");
    auto sub = std::make_shared<sub_select>();
    sub->table = "t";
    // Two levels deep, so the class has to pass up through nested one-operand nodes.
    const expression nested_table = make_expression_negation_node(make_expression_negation_node(table));

    struct row {
        // Only a label for failure output; it is never parsed, so it must be kept in step with `e`
        // by hand.
        const char* what;
        expression e;
        sc expected;
    };
    // A qualifier or a JSON path turns even $timestamp into an ordinary column. In a conditional
    // the condition counts too: $timestamp with 1 stays timestamp, and price then makes it column.
    const row rows[] = {
        {"$timestamp > 5", make_expression_greater_node(ts, std::int64_t{5}), sc::timestamp},
        {"$table = 'a'", make_expression_equal_node(table, std::string{"a"}), sc::table},
        {"$api_version", col("$api_version"), sc::constant},
        {"$server_version + 1", make_expression_plus_node(col("$server_version"), 1.0), sc::constant},
        {"price * 2", make_expression_times_node(price, std::int64_t{2}), sc::column},
        {"$timestamp = $table", make_expression_equal_node(ts, table), sc::table},
        {"$table = $timestamp", make_expression_equal_node(table, ts), sc::timestamp},
        {"t.$timestamp", expression{identifier{"t", "$timestamp"}}, sc::column},
        {"$timestamp with a JSON path",
         [] {
             identifier i{"$timestamp"};
             i.path.emplace_back(std::string{"k"});
             return expression{i};
         }(),
         sc::column},
        {"sub-select < $timestamp", make_expression_less_node(expression{sub}, ts), sc::sub_select},
        {"sub-select < price", make_expression_less_node(expression{sub}, price), sc::column},
        {"-(-$table)", nested_table, sc::table},
        {"IF $timestamp THEN 1 ELSE price", make_expression_conditional_node(ts, std::int64_t{1}, price), sc::column},
        {"IF 1 THEN $table ELSE 2", make_expression_conditional_node(std::int64_t{1}, table, std::int64_t{2}),
         sc::table},
        {"'text'", expression{std::string{"text"}}, sc::constant},
    };
    for (const row& r : rows) EXPECT_EQ(classify_special_columns(r.e), r.expected) << r.what;
}

} // namespace
