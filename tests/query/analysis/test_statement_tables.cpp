// Table registration, '*' expansion and the special-column rules over tables
// described by hand (no cluster): the parts each table occurs in, its alias,
// and what a general table (not indexed by time) changes.
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/analysis/select_list_expansion.hpp"
#include "zdr/query/analysis/special_column_usage.hpp"
#include "zdr/query/analysis/statement_tables.hpp"
#include "zdr/query/expression/column_walkers.hpp"
#include "zdr/query/grammar/parse_query.hpp"

namespace test_statement_tables {

namespace {

using namespace zdr::query;

ast::parsed_select parse_select(const std::string& text)
{
    ast::parsed_statement statement;
    std::string message;
    const auto parsed = grammar::parse_query(text.data(), text.data() + text.size(), statement, message);
    EXPECT_FALSE(parsed) << text << "\n" << message;
    if (const auto* select = std::get_if<ast::parsed_select>(&statement)) return *select;
    ADD_FAILURE() << text << " is not a SELECT";
    return {};
}

// A table with columns a (DOUBLE) and b (INT64); kind 4 is a general table.
void describe(analysis_context& context, const std::string& name, std::uint64_t kind)
{
    statement_table t;
    t.table = zdr::make_entry_id(name);
    t.alias = t.table;
    t.parts = table_part_from;
    t.columns.emplace();
    t.columns->kind = kind;
    t.columns->columns.emplace("a", zdr::kernel::column_info{0, 0, std::nullopt});
    t.columns->columns.emplace("b", zdr::kernel::column_info{2, 1, std::nullopt});
    context.tables.emplace(name, std::move(t));
}

TEST(StatementTables, PartsAndAliases)
{
    const ast::parsed_select s = parse_select("SELECT a FROM t AS x, u LEFT ASOF JOIN t, v");
    analysis_context context;
    ASSERT_EQ(resolve_join_tables(s.from.tables, s.from.joined_tables, &s.select_list, false, context), zdr_e_ok);
    struct row {
        std::string name;
        std::string alias;
        std::uint32_t parts;
    };
    std::vector<row> got;
    for (const auto& [name, t] : context.tables) {
        EXPECT_EQ(t.table.id, zdr::id_of_name(name));
        EXPECT_EQ(t.alias.id, zdr::id_of_name(t.alias.name));
        got.push_back({name, t.alias.name, t.parts});
    }
    ASSERT_EQ(got.size(), 3u);
    // By name; t is in both parts and keeps the alias written in FROM.
    EXPECT_EQ(got[0].name, "t");
    EXPECT_EQ(got[0].alias, "x");
    EXPECT_EQ(got[0].parts, table_part_from | table_part_join);
    EXPECT_EQ(got[1].name, "u");
    EXPECT_EQ(got[1].alias, "u");
    EXPECT_EQ(got[1].parts, table_part_from);
    EXPECT_EQ(got[2].name, "v");
    EXPECT_EQ(got[2].parts, table_part_join);

    // A sub-select's table joins with its own part; a FROM table keeps its parts.
    const ast::parsed_select sub = parse_select("SELECT (SELECT max(a) FROM w IN RANGE(2024-01-01, +1d)), "
                                                "(SELECT max(a) FROM t IN RANGE(2024-01-01, +1d)) FROM t");
    analysis_context with_sub;
    ASSERT_EQ(resolve_join_tables(sub.from.tables, sub.from.joined_tables, &sub.select_list, false, with_sub),
              zdr_e_ok);
    ASSERT_EQ(with_sub.tables.size(), 2u);
    EXPECT_EQ(with_sub.tables.at("t").parts, table_part_from);
    EXPECT_EQ(with_sub.tables.at("w").parts, table_part_sub_select);
}

TEST(StatementTables, PartsWithoutTables)
{
    ast::table_list finds{find_request{}};
    ast::table_list named{named_identifier{identifier{"t"}, ""}};

    analysis_context main_part;
    EXPECT_EQ(resolve_join_tables(finds, {}, nullptr, false, main_part), zdr_e_alias_not_found);
    EXPECT_EQ(main_part.messages, std::vector<std::string>{"Could not find any table."});

    analysis_context joined_part;
    EXPECT_EQ(resolve_join_tables(named, finds, nullptr, false, joined_part), zdr_e_alias_not_found);
    EXPECT_EQ(joined_part.messages,
              std::vector<std::string>{"Could not find any table for the right part of the join."});
    EXPECT_EQ(joined_part.tables.size(), 1u);

    // Accepted missing tables: no failure, nothing registered.
    analysis_context accepted;
    EXPECT_EQ(resolve_join_tables(finds, finds, nullptr, true, accepted), zdr_e_ok);
    EXPECT_TRUE(accepted.tables.empty());
    EXPECT_TRUE(accepted.messages.empty());
}

TEST(StatementTables, GeneralTables)
{
    struct case_ {
        std::string text;
        zdr_error_t code;
        std::vector<std::string> messages;
    };
    const std::vector<case_> cases = {
        {"SELECT count($timestamp) FROM g", zdr_e_column_not_found, {"Could not find column '$timestamp'."}},
        {"SELECT covariance(a, b) FROM g",
         zdr_e_not_implemented,
         {"'covariance(a,b)' uses $timestamp and is not supported on general tables."}},
        {"SELECT a FROM g", zdr_e_ok, {}},
    };
    for (const case_& c : cases) {
        const ast::parsed_select s = parse_select(c.text);
        analysis_context context;
        describe(context, "g", 4);
        context.select_list = s.select_list;
        EXPECT_EQ(check_special_column_usage(context, false), c.code) << c.text;
        EXPECT_EQ(context.messages, c.messages) << c.text;
    }

    // '*' puts $timestamp in front only when no table is general.
    for (const std::uint64_t kind : {1u, 4u}) {
        const ast::parsed_select s = parse_select("SELECT * FROM g");
        analysis_context context;
        describe(context, "g", kind);
        ASSERT_EQ(expand_select_list(s.select_list, false, context), zdr_e_ok);
        std::vector<std::string> texts;
        for (const client_function& f : context.select_list) texts.push_back(f.text);
        EXPECT_EQ(texts, (kind == 4 ? std::vector<std::string>{"$table", "a", "b"}
                                    : std::vector<std::string>{"$timestamp", "$table", "a", "b"}));
    }
}

// After a join an aggregation of '*' reads the column its text names: its
// operand is qualified as the text is (unqualified, it would read the joined
// rows' merged column of every table with that name). Without a join both
// stay unqualified.
TEST(StatementTables, StarUnderAggregationNamesItsTable)
{
    struct case_ {
        std::string text;
        bool join;
        std::vector<std::string> texts;
        std::vector<std::string> columns; // the references each entry reads, by to_text
    };
    const std::vector<case_> cases = {
        {"SELECT max(*) + 1 FROM t1 LEFT ASOF JOIN t2",
         true,
         {"max(t1.a) + 1", "max(t1.b) + 1", "max(t2.a) + 1", "max(t2.b) + 1"},
         {"t1.a", "t1.b", "t2.a", "t2.b"}},
        {"SELECT count(*) FROM t1 LEFT ASOF JOIN t2",
         true,
         {"count(t1.a)", "count(t1.b)", "count(t2.a)", "count(t2.b)"},
         {"t1.a", "t1.b", "t2.a", "t2.b"}},
        {"SELECT max(*) + 1 FROM t1, t2", false, {"max(a) + 1", "max(b) + 1"}, {"a", "b"}},
    };
    for (const case_& c : cases) {
        const ast::parsed_select s = parse_select(c.text);
        analysis_context context;
        describe(context, "t1", 1);
        describe(context, "t2", 1);
        ASSERT_EQ(expand_select_list(s.select_list, c.join, context), zdr_e_ok);
        std::vector<std::string> texts;
        std::vector<std::string> columns;
        for (const client_function& f : context.select_list) {
            texts.push_back(f.text);
            for_each_column_reference(f.expression, [&](const identifier& i) { columns.push_back(to_text(i)); });
        }
        EXPECT_EQ(texts, c.texts) << c.text;
        EXPECT_EQ(columns, c.columns) << c.text;
    }
}

} // namespace

} // namespace test_statement_tables
