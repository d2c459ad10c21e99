// Output column names and the ORDER BY match rule on parsed statements, no
// cluster needed.
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/analysis/order_by_check.hpp"
#include "zdr/query/analysis/output_column_names.hpp"
#include "zdr/query/grammar/parse_query.hpp"

namespace test_output_names_and_order {

namespace {

using namespace zdr::query;

// parse_query's result converts to true on failure, hence EXPECT_FALSE. ASSERT cannot be used in a
// function that returns a value, so a text that is no SELECT records a failure and yields an empty
// select.
ast::parsed_select parse_select(const std::string& text)
{
    ast::parsed_statement statement;
    std::string message;
    const auto parsed = grammar::parse_query(text.data(), text.data() + text.size(), statement, message);
    EXPECT_FALSE(parsed) << text << "\n" << message;
    // The pointer refers into the local statement, so the record is returned by copy.
    if (const auto* select = std::get_if<ast::parsed_select>(&statement)) return *select;
    ADD_FAILURE() << text << " is not a SELECT";
    return {};
}

TEST(OutputColumnNames, DoubleQuotesOutsideSingleQuotesGo)
{
    // A doubled single quote closes the literal and opens it again, so 'it''s' stays whole and the
    // double quotes around the x after it still go.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("price")", "price"},
        {R"("t"."c")", "t.c"},
        {R"('a"b' || "c")", R"('a"b' || c)"},
        {R"('it''s' "x")", R"('it''s' x)"},
        {"", ""},
    };
    for (const auto& [in, expected] : cases) {
        std::string text = in;
        strip_double_quotes(text);
        EXPECT_EQ(text, expected) << in;
    }
}

TEST(OutputColumnNames, NamesAndPositions)
{
    struct case_ {
        std::string text;
        zdr_error_t code;
        // On a duplicate, the names accepted before it.
        std::vector<std::string> names;
        std::vector<std::string> messages;
    };
    const std::vector<case_> cases = {
        {"SELECT a, b FROM t", zdr_e_ok, {"a", "b"}, {}},
        // Letter case matters.
        {"SELECT a AS X, b AS x FROM t", zdr_e_ok, {"X", "x"}, {}},
        // An alias meets the next entry's text; the first keeps its name.
        {"SELECT a AS b, b FROM t", zdr_e_invalid_query, {"b"}, {"Column names shall be unique (see 'b')"}},
        {R"(SELECT "a", a FROM t)", zdr_e_invalid_query, {"a"}, {"Column names shall be unique (see 'a')"}},
    };
    for (const case_& c : cases) {
        const ast::parsed_select s = parse_select(c.text);
        analysis_context context;
        // Only the select list is filled in: the check needs no tables and no earlier analysis
        // step.
        context.select_list = s.select_list;
        EXPECT_EQ(check_output_column_names(context), c.code) << c.text;
        EXPECT_EQ(context.column_names, c.names) << c.text;
        EXPECT_EQ(context.messages, c.messages) << c.text;
        std::uint64_t position = 0;
        for (const client_function& entry : context.select_list) {
            // After a duplicate, only entries that got a name are compared: for "a AS b, b" there
            // is one name, so the second entry's position is not looked at.
            if (position == c.names.size()) break;
            EXPECT_EQ(entry.output_position, position++) << c.text;
        }
    }
}

TEST(OrderBy, WhichEntryProvidesAKey)
{
    // The entry max(t.x) AS m; each key with whether it matches that entry.
    const ast::parsed_select s =
        parse_select("SELECT max(t.x) AS m FROM t ORDER BY m, max(x), max(t.x), max(u.x), min(x), x, t.m");
    ASSERT_EQ(s.select_list.size(), 1u);
    // max(x) matches without a qualifier, while max(u.x) differs in the table and min(x) in the
    // function. Plain x fails because the entry is an aggregation, and t.m matches through the
    // alias m despite its qualifier.
    const std::vector<bool> expected = {true, true, true, false, false, false, true};
    ASSERT_EQ(s.order_by.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(order_by_matches(s.order_by[i].expression, s.select_list.front()), expected[i]) << i;

    // A bare unqualified key matches a bare column of that name in any table.
    const ast::parsed_select bare = parse_select("SELECT t.x FROM t ORDER BY x, u.x");
    EXPECT_TRUE(order_by_matches(bare.order_by[0].expression, bare.select_list.front()));
    // A qualified key has to name the same table: u.x does not match t.x.
    EXPECT_FALSE(order_by_matches(bare.order_by[1].expression, bare.select_list.front()));
}

} // namespace

} // namespace test_output_names_and_order
