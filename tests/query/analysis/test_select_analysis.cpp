// SELECT analysis through build_prerequest, against three node doubles that
// hold the statement's tables: what the context holds afterwards (tables,
// expanded select list, output names, column requests, ORDER BY) and the
// codes and texts of the checks. Expected values are written by hand from
// the tables created below.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/query/analysis/analysis_ring.hpp"
#include "tests/support/node_ring.hpp"
#include "zdr/api/client_cluster_operations.hpp"
#include "zdr/api/run_query.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/query/analysis/build_prerequest.hpp"
#include "zdr/query/grammar/parse_query.hpp"
#include "zdr/query/query_host.hpp"
#include "zdr/zdr_api.h"

namespace test_select_analysis {

namespace {

using namespace zdr::query;

// quotes:  price DOUBLE, bid DOUBLE
// trades:  price DOUBLE, qty INT64, side SYMBOL(sides), opened TIMESTAMP
class SelectAnalysis : public zdr::test::analysis_ring<SelectAnalysis> {
protected:
    static void SetUpTestSuite()
    {
        start_ring({"CREATE TABLE trades ($timestamp TIMESTAMP, price DOUBLE, qty INT64, side SYMBOL(sides), "
                    "opened TIMESTAMP) SHARD_SIZE = 1h",
                    "CREATE TABLE quotes ($timestamp TIMESTAMP, price DOUBLE, bid DOUBLE) SHARD_SIZE = 1h"});
    }

    template <class Record>
    zdr_error_t analyse_record(const Record& record)
    {
        client_cluster_operations port{*handle_};
        query_host host{handle_->properties(), handle_->tracker(), port};
        return build_prerequest(host, record, context);
    }

    zdr_error_t analyse(const std::string& text)
    {
        ast::parsed_statement statement;
        std::string message;
        const auto parsed = grammar::parse_query(text.data(), text.data() + text.size(), statement, message);
        EXPECT_FALSE(parsed) << text << "\n" << message;
        if (parsed) return zdr_e_invalid_argument;
        return std::visit([this](const auto& record) { return analyse_record(record); }, statement);
    }

    // "text" for a shown entry, "text (hidden)" for an added one, each with
    // its position.
    std::vector<std::string> select_list() const
    {
        std::vector<std::string> out;
        for (const client_function& f : context.select_list)
            out.push_back(fmt::format("{}@{}{}", f.text, f.output_position ? std::to_string(*f.output_position) : "-",
                                      f.hidden ? " (hidden)" : ""));
        return out;
    }

    // "key@position type index symbol-table" per requested column of a table.
    std::vector<std::string> requests(const std::string& table) const
    {
        std::vector<std::string> out;
        const auto found = context.tables.find(table);
        if (found == context.tables.end()) return {"no table"};
        for (const requested_column_entry& r : found->second.requested_columns) {
            const std::string key =
                r.key.aggregation == aggregation_none
                    ? to_text(r.key.column)
                    : fmt::format("{}({})", static_cast<int>(r.key.aggregation), to_text(r.key.column));
            out.push_back(fmt::format("{}@{} {} {} {}", key, r.column.position, r.column.type, r.column.index,
                                      r.column.symbol_table.value_or("-")));
        }
        return out;
    }

    analysis_context context;
};

using strings = std::vector<std::string>;

TEST_F(SelectAnalysis, StarExpandsInDeclaredOrderAfterTheSpecialColumns)
{
    ASSERT_EQ(analyse("SELECT * FROM trades"), zdr_e_ok) << fmt::format("{}", fmt::join(context.messages, "\n"));
    EXPECT_EQ(context.kind, statement_kind::select);
    EXPECT_EQ(select_list(), (strings{"$timestamp@0", "$table@1", "price@2", "qty@3", "side@4", "opened@5"}));
    EXPECT_EQ(context.column_names, (strings{"$timestamp", "$table", "price", "qty", "side", "opened"}));
    // The special columns are not asked of the nodes; the symbol column
    // carries its symbol table.
    EXPECT_EQ(requests("trades"), (strings{"trades.price@2 0 0 -", "trades.qty@3 2 1 -", "trades.side@4 5 2 sides",
                                           "trades.opened@5 3 3 -"}));

    ASSERT_EQ(context.tables.size(), 1u);
    const statement_table& t = context.tables.begin()->second;
    EXPECT_EQ(t.table.name, "trades");
    EXPECT_EQ(t.table.id, zdr::id_of_name("trades"));
    EXPECT_EQ(t.alias.name, "trades");
    EXPECT_EQ(t.parts, table_part_from);
    ASSERT_TRUE(t.columns);
    EXPECT_EQ(t.columns->columns.size(), 4u);
}

TEST_F(SelectAnalysis, SelectListShapes)
{
    struct case_ {
        std::string text;
        strings list;
        strings trades;
        strings quotes;
    };
    const std::vector<case_> cases = {
        // A selected column is not expanded a second time.
        {"SELECT qty, * FROM trades",
         {"$timestamp@0", "$table@1", "qty@2", "price@3", "side@4", "opened@5"},
         {"trades.qty@2 2 1 -", "trades.price@3 0 0 -", "trades.side@4 5 2 sides", "trades.opened@5 3 3 -"},
         {"no table"}},
        // Nor is a special column the statement selects itself.
        {"SELECT $timestamp, * FROM trades",
         {"$table@0", "$timestamp@1", "price@2", "qty@3", "side@4", "opened@5"},
         {"trades.price@2 0 0 -", "trades.qty@3 2 1 -", "trades.side@4 5 2 sides", "trades.opened@5 3 3 -"},
         {"no table"}},
        // Two tables without a join: quotes comes first (name order), the
        // second price is dropped, and price is read from both tables, each
        // under a key qualified with its table.
        {"SELECT * FROM trades, quotes",
         {"$timestamp@0", "$table@1", "price@2", "bid@3", "qty@4", "side@5", "opened@6"},
         {"trades.price@2 0 0 -", "trades.qty@4 2 1 -", "trades.side@5 5 2 sides", "trades.opened@6 3 3 -"},
         {"quotes.price@2 0 0 -", "quotes.bid@3 0 1 -"}},
        {"SELECT price FROM trades, quotes", {"price@0"}, {"trades.price@0 0 0 -"}, {"quotes.price@0 0 0 -"}},
        // $timestamp beside a column: only the column is asked; $rowid
        // resolves in every table as INT64 with index -2.
        {"SELECT $timestamp, qty, $rowid FROM trades",
         {"$timestamp@0", "qty@1", "$rowid@2"},
         {"trades.qty@1 2 1 -", "trades.$rowid@2 2 -2 -"},
         {"no table"}},
        // A sub-select's range bound is read with the rows (a hidden entry);
        // the sub-select's own table takes no request of the statement.
        {"SELECT qty, (SELECT max(bid) FROM quotes IN RANGE(trades.opened, +1h)) AS m FROM trades",
         {"qty@0", "opened@1 (hidden)", "(SELECT max(bid) FROM quotes IN RANGE(trades.opened, +1h)) AS m@2"},
         {"trades.qty@0 2 1 -", "trades.opened@1 3 3 -"},
         {}},
        // Operands of expressions are collected.
        {"SELECT price * qty AS notional FROM trades",
         {"price * qty AS notional@0"},
         {"trades.price@0 0 0 -", "trades.qty@0 2 1 -"},
         {"no table"}},
    };
    for (const case_& c : cases) {
        context = {};
        ASSERT_EQ(analyse(c.text), zdr_e_ok) << c.text << ": " << fmt::format("{}", fmt::join(context.messages, "\n"));
        EXPECT_EQ(select_list(), c.list) << c.text;
        EXPECT_EQ(requests("trades"), c.trades) << c.text;
        EXPECT_EQ(requests("quotes"), c.quotes) << c.text;
    }
}

TEST_F(SelectAnalysis, OutputNamesAndOrderBy)
{
    ASSERT_EQ(analyse(R"(SELECT price AS p, "qty", side FROM trades ORDER BY p DESC, 2, side, 1)"), zdr_e_ok)
        << fmt::format("{}", fmt::join(context.messages, "\n"));
    EXPECT_EQ(context.column_names, (strings{"p", "qty", "side"}));
    const std::vector<order_by_key> expected = {
        {0, ast::sort_order::desc}, {1, ast::sort_order::asc}, {2, ast::sort_order::asc}, {0, ast::sort_order::asc}};
    EXPECT_EQ(context.order_by, expected);
}

TEST_F(SelectAnalysis, RefusedStatements)
{
    struct case_ {
        std::string text;
        zdr_error_t code;
        strings messages;
    };
    const std::vector<case_> cases = {
        {"SELECT price FROM nowhere",
         zdr_e_alias_not_found,
         {"Could not find table 'nowhere'.", "Could not list table columns."}},
        {"SELECT nope FROM trades", zdr_e_column_not_found, {"Could not find column 'nope'."}},
        {"SELECT bid FROM trades", zdr_e_column_not_found, {"Could not find column 'bid'."}},
        {"SELECT $foo FROM trades", zdr_e_reserved_alias, {"Got unknown reserved column '$foo'."}},
        {"SELECT price, price FROM trades", zdr_e_invalid_query, {"Column names shall be unique (see 'price')"}},
        {"SELECT price AS qty, qty FROM trades", zdr_e_invalid_query, {"Column names shall be unique (see 'qty')"}},
        {"SELECT price FROM trades ORDER BY 2", zdr_e_invalid_query, {"Invalid column index 2 in ORDER BY."}},
        {"SELECT price FROM trades ORDER BY 0", zdr_e_invalid_query, {"Invalid column index 0 in ORDER BY."}},
        {"SELECT price FROM trades ORDER BY qty",
         zdr_e_invalid_query,
         {"All expressions in ORDER BY must be present in SELECT."}},
        {"SELECT $timestamp FROM trades", zdr_e_invalid_query, {"Cannot select only special columns."}},
        {"SELECT $table, $timestamp FROM trades", zdr_e_invalid_query, {"Cannot select only special columns."}},
        {"SELECT trades.price FROM trades", zdr_e_invalid_query, {"Cannot qualify column 'price' without ASOF JOIN."}},
        {"SELECT -$table FROM trades", zdr_e_invalid_query, {"Cannot apply '-' on special column '$table'."}},
        {"SELECT sum($timestamp) FROM trades",
         zdr_e_invalid_query,
         {"Cannot apply 'sum' on special column '$timestamp'."}},
        {"SELECT price FROM db.trades",
         zdr_e_invalid_query,
         {"Expected a table name instead of qualified column: db.trades. Please quote table names containing dots."}},
        {"SELECT sum(max(price)) FROM trades", zdr_e_invalid_query, {"Invalid nested aggregation: max(price)"}},
        {"SELECT sum(price) OVER (PARTITION BY side) FROM trades",
         zdr_e_invalid_query,
         {"PARTITION BY column 'side' is not present in SELECT clause."}},
        {"SELECT (SELECT bid FROM quotes IN RANGE(2024-01-01, +1d)) FROM trades",
         zdr_e_invalid_query,
         {"Invalid selection 'bid', expected an aggregation."}},
        {"SELECT (SELECT max(bid) FROM quotes IN RANGE(2024-01-01, +1d)) + 1 FROM trades",
         zdr_e_not_implemented,
         {"Arithmetics are not supported with subqueries."}},
        {"SELECT (SELECT max(nope) FROM quotes IN RANGE(2024-01-01, +1d)) FROM trades",
         zdr_e_column_not_found,
         {"Could not find column 'nope'."}},
        {"SELECT (SELECT max(side) FROM trades IN RANGE(2024-01-01, +1d)) FROM quotes",
         zdr_e_incompatible_type,
         {"'max(side)' is not supported for type SYMBOL."}},
        {"SELECT (SELECT count(side) FROM trades IN RANGE(2024-01-01, +1d)) FROM quotes",
         zdr_e_not_implemented,
         {"'count(side)' is not supported for type SYMBOL."}},
        {"SELECT (SELECT max(bid) FROM quotes IN RANGE(trades.qty, +1h)) FROM trades",
         zdr_e_invalid_query,
         {"Incompatible type INT64, expected TIMESTAMP."}},
        {"SELECT (SELECT max(bid) FROM quotes IN RANGE(opened, +1h)) FROM trades",
         zdr_e_invalid_query,
         {"Expected qualified column 'opened'."}},
        {"SELECT (SELECT max(bid) FROM quotes IN RANGE(2024-01-01, +1d)) AS m FROM trades ORDER BY m",
         zdr_e_invalid_query,
         {"ORDER BY sub-query is not supported."}},
        // Not built yet: refused, never answered wrongly.
        {"SELECT price FROM trades HAVING price > 1", zdr_e_not_implemented, {"HAVING is not supported yet."}},
        {"SELECT price FROM trades PIVOT ON side", zdr_e_not_implemented, {"PIVOT is not supported yet."}},
        {"SELECT sum(price) FROM trades", zdr_e_not_implemented, {"Aggregations are not supported yet."}},
        {"SELECT price FROM trades GROUP BY 1h", zdr_e_not_implemented, {"GROUP BY is not supported yet."}},
        {"SELECT price FROM trades LEFT ASOF JOIN quotes", zdr_e_not_implemented, {"ASOF JOIN is not supported yet."}},
        {"SELECT price FROM trades RESTRICT TO max(price)",
         zdr_e_not_implemented,
         {"RESTRICT TO is not supported yet."}},
        // A FIND source that finds nothing leaves no table.
        {"SELECT price FROM find(tag='x')", zdr_e_alias_not_found, {"Could not find any table."}},
    };
    for (const case_& c : cases) {
        context = {};
        EXPECT_EQ(analyse(c.text), c.code) << c.text;
        EXPECT_EQ(context.messages, c.messages) << c.text;
    }
}

TEST_F(SelectAnalysis, InsertWithSelectFailsWithoutMessages)
{
    EXPECT_EQ(analyse("INSERT INTO trades SELECT nope FROM trades"), zdr_e_column_not_found);
    EXPECT_EQ(context.kind, statement_kind::select);
    EXPECT_TRUE(context.messages.empty());
}

} // namespace

} // namespace test_select_analysis
