// SELECT analysis through build_prerequest, against three node doubles that
// hold the statement's tables: what the context holds afterwards (tables,
// expanded select list, output names, column requests, ORDER BY) and the
// codes and texts of the checks. Expected values are written by hand from
// the tables created below.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/query/analysis/analysis_ring.hpp"
#include "tests/query/analysis/conditions/condition_text.hpp"
#include "tests/support/node_ring.hpp"
#include "zdr/api/run_query.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/query/analysis/build_prerequest.hpp"
#include "zdr/query/distributed/cluster_port.hpp"
#include "zdr/query/expression/print.hpp"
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
        // ASOF JOIN: without a condition only the selected columns are
        // read; with a PREWHERE every declared column of the side the join
        // keeps is read too, unshown (-1), in name order.
        {"SELECT bid FROM trades LEFT ASOF JOIN quotes", {"bid@0"}, {}, {"quotes.bid@0 0 1 -"}},
        {"SELECT bid FROM trades LEFT ASOF JOIN quotes PREWHERE qty > 1",
         {"bid@0"},
         {"trades.opened@-1 3 3 -", "trades.price@-1 0 0 -", "trades.qty@-1 2 1 -", "trades.side@-1 5 2 sides"},
         {"quotes.bid@0 0 1 -"}},
        {"SELECT qty FROM trades RIGHT ASOF JOIN quotes PREWHERE bid > 1",
         {"qty@0"},
         {"trades.qty@0 2 1 -"},
         {"quotes.bid@-1 0 1 -", "quotes.price@-1 0 0 -"}},
        // FULL: both sides; a selected column keeps its position.
        {"SELECT price FROM trades FULL ASOF JOIN quotes PREWHERE bid > 1",
         {"price@0"},
         {"trades.price@0 0 0 -", "trades.opened@-1 3 3 -", "trades.qty@-1 2 1 -", "trades.side@-1 5 2 sides"},
         {"quotes.price@0 0 0 -", "quotes.bid@-1 0 1 -"}},
        // The time-ranges form keeps no table's rows: nothing more is read.
        {"SELECT price FROM trades ASOF JOIN RANGE(2024-01-01, 2024-01-02, 1h) PREWHERE qty > 1",
         {"price@0"},
         {"trades.price@0 0 0 -"},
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
        // ASOF JOIN: its sides, and qualified columns under it.
        {"SELECT price FROM trades LEFT ASOF JOIN trades",
         zdr_e_invalid_query,
         {"Cannot ASOF JOIN table 'trades' with itself; join two different tables."}},
        {"SELECT price FROM trades, quotes FULL ASOF JOIN quotes",
         zdr_e_invalid_query,
         {"A full asof join requires exactly one timeseries to join against on each side. 2 were specified on the "
          "left."}},
        {"SELECT quotes.qty FROM trades LEFT ASOF JOIN quotes",
         zdr_e_column_not_found,
         {"Could not find column 'qty' in table 'quotes'."}},
        {"SELECT t.price FROM trades LEFT ASOF JOIN quotes",
         zdr_e_alias_not_found,
         {"Could not find table 't' (looking for qualified column 'price')."}},
        // A qualified $table names no column of its table, in the WHERE as
        // in the select list.
        {"SELECT price FROM trades LEFT ASOF JOIN quotes WHERE trades.$table = 'x'",
         zdr_e_column_not_found,
         {"Could not find column '$table' in table 'trades'."}},
        {"SELECT price FROM trades AS t LEFT ASOF JOIN quotes AS q WHERE q.$table != 'x'",
         zdr_e_column_not_found,
         {"Could not find column '$table' in table 'quotes'."}},
        // Not built yet: refused, never answered wrongly.
        // PIVOT: no alias, a column of the select list, GROUP BY of time alone.
        {"SELECT price, side FROM trades PIVOT ON side AS s", zdr_e_invalid_query, {"Cannot use AS in PIVOT clause."}},
        {"SELECT price FROM trades PIVOT ON side",
         zdr_e_invalid_query,
         {"PIVOT column must be selected (see 'side')."}},
        {"SELECT price, side AS s FROM trades PIVOT ON side",
         zdr_e_invalid_query,
         {"PIVOT column must be selected (see 'side')."}},
        {"SELECT price, side FROM trades PIVOT ON side ORDER BY 1",
         zdr_e_invalid_query,
         {"ORDER BY index is forbidden when pivoting."}},
        {"SELECT $timestamp, max(price), qty, side FROM trades GROUP BY 1h, qty PIVOT ON side",
         zdr_e_not_implemented,
         {"PIVOT with GROUP BY of a column or of $table is not supported: PIVOT spreads the columns, so only a "
          "time bucket or $timestamp groups its rows."}},
        {"SELECT $table, max(price), side FROM trades GROUP BY $table PIVOT ON side",
         zdr_e_not_implemented,
         {"PIVOT with GROUP BY of a column or of $table is not supported: PIVOT spreads the columns, so only a "
          "time bucket or $timestamp groups its rows."}},
        {"SELECT (SELECT max(bid) FROM quotes IN RANGE(trades.opened, +1h)), price, side FROM trades PIVOT ON side",
         zdr_e_not_implemented,
         {"PIVOT with a sub-select whose range follows the column 'opened' is not supported: PIVOT spreads it into "
          "a column per pivot value, so only $timestamp can bound the range of each row."}},
        // A FIND source that finds nothing leaves no table.
        {"SELECT price FROM find(tag='x')", zdr_e_alias_not_found, {"Could not find any table."}},
    };
    for (const case_& c : cases) {
        context = {};
        EXPECT_EQ(analyse(c.text), c.code) << c.text;
        EXPECT_EQ(context.messages, c.messages) << c.text;
    }
}

// Who computes the aggregations, and what GROUP BY analysis records:
// "duration" as years/months/days/seconds/nanoseconds, the group columns as
// "table:index=name".
TEST_F(SelectAnalysis, AggregationModeAndGrouping)
{
    struct case_ {
        std::string text;
        bool on_nodes;
        bool on_client;
        std::string duration;
        strings columns;
        bool by_table = false;
        bool by_timestamp = false;
    };
    const std::vector<case_> cases = {
        // Aggregations over bare columns go to the nodes.
        {"SELECT sum(price), count(side) FROM trades", true, false, "0/0/0/0/0", {}},
        {"SELECT $timestamp, max(price) FROM trades GROUP BY 1h", true, false, "0/0/0/3600/0", {}},
        {"SELECT $timestamp, max(price) FROM trades GROUP BY 1d", true, false, "0/0/1/0/0", {}},
        {"SELECT $timestamp, max(price) FROM trades GROUP BY 1month", true, false, "0/1/0/0/0", {}},
        // Over an expression only the client can fold.
        {"SELECT avg(price * qty) FROM trades", false, true, "0/0/0/0/0", {}},
        // The two-column statistics: not the nodes; the client when grouped.
        {"SELECT covariance(price, qty) FROM trades", false, false, "0/0/0/0/0", {}},
        {"SELECT side, covariance(price, qty) FROM trades GROUP BY side", false, true, "0/0/0/0/0", {"trades:2=side"}},
        {"SELECT side, avg(time_weighted(price, $timestamp)) FROM trades GROUP BY side",
         false,
         true,
         "0/0/0/0/0",
         {"trades:2=side"}},
        // array_accum is the client's.
        {"SELECT side, array_accum(price) FROM trades GROUP BY side", false, true, "0/0/0/0/0", {"trades:2=side"}},
        // A column grouped under every table that declares it, in name order.
        {"SELECT price, count(price) FROM trades, quotes GROUP BY price",
         true,
         false,
         "0/0/0/0/0",
         {"quotes:0=price", "trades:0=price"}},
        // Both columns of one table, ordered by declared index; a second
        // mention is kept once.
        {"SELECT side, qty, min(price) FROM trades GROUP BY side, qty, side",
         true,
         false,
         "0/0/0/0/0",
         {"trades:1=qty", "trades:2=side"}},
        // $timestamp groups by one-nanosecond buckets; $table by table.
        {"SELECT $timestamp, sum(qty) FROM trades GROUP BY $timestamp", true, false, "0/0/0/0/1", {}, false, true},
        {"SELECT $table, sum(qty) FROM trades, quotes GROUP BY $table", true, false, "0/0/0/0/0", {}, true},
        // HAVING and RESTRICT TO pass analysis.
        {"SELECT side, sum(qty) AS s FROM trades GROUP BY side HAVING s > 2",
         true,
         false,
         "0/0/0/0/0",
         {"trades:2=side"}},
        {"SELECT price, qty FROM trades RESTRICT TO max(price)", false, false, "0/0/0/0/0", {}},
    };
    for (const case_& c : cases) {
        context = {};
        ASSERT_EQ(analyse(c.text), zdr_e_ok) << c.text << ": " << fmt::format("{}", fmt::join(context.messages, "\n"));
        EXPECT_EQ(context.aggregate_on_nodes, c.on_nodes) << c.text;
        EXPECT_EQ(context.aggregate_on_client, c.on_client) << c.text;
        const auto& d = context.group_by_duration;
        EXPECT_EQ(fmt::format("{}/{}/{}/{}/{}", d.years, d.months, d.days, d.exact.tv_sec, d.exact.tv_nsec), c.duration)
            << c.text;
        strings columns;
        for (const auto& [table, grouped] : context.group_by_columns) {
            EXPECT_EQ(grouped.table.name, table);
            EXPECT_EQ(grouped.table.id, zdr::id_of_name(table));
            for (const auto& [index, name] : grouped.columns)
                columns.push_back(fmt::format("{}:{}={}", table, index, name));
        }
        EXPECT_EQ(columns, c.columns) << c.text;
        EXPECT_EQ(context.group_by_table, c.by_table) << c.text;
        EXPECT_EQ(context.group_by_timestamp, c.by_timestamp) << c.text;
    }
}

TEST_F(SelectAnalysis, GroupByStarts)
{
    // 09:30 after midnight; AS RANGE takes the one range's begin
    // (2024-01-02T03:04:05Z = 1704164645 s).
    ASSERT_EQ(analyse("SELECT $timestamp, sum(qty) FROM trades GROUP BY WITH_DAY_START(09:30:00, 1d)"), zdr_e_ok)
        << fmt::format("{}", fmt::join(context.messages, "\n"));
    EXPECT_EQ(context.group_by_start, std::optional<std::int64_t>{34'200'000'000'000});
    context = {};
    ASSERT_EQ(analyse("SELECT $timestamp, sum(qty) FROM trades IN RANGE(2024-01-02T03:04:05, +1d) "
                      "GROUP BY WITH_START(AS RANGE, 1h)"),
              zdr_e_ok)
        << fmt::format("{}", fmt::join(context.messages, "\n"));
    EXPECT_EQ(context.group_by_start, std::optional<std::int64_t>{1'704'164'645'000'000'000});
    context = {};
    ASSERT_EQ(analyse("SELECT $timestamp, sum(qty) FROM trades GROUP BY 1h"), zdr_e_ok);
    EXPECT_FALSE(context.group_by_start);
}

TEST_F(SelectAnalysis, GroupByHavingAndAggregationRefusals)
{
    struct case_ {
        std::string text;
        zdr_error_t code;
        strings messages;
    };
    const std::vector<case_> cases = {
        // GROUP BY.
        {"SELECT $timestamp, nope FROM trades GROUP BY nope",
         zdr_e_column_not_found,
         {"GROUP BY column 'nope' is not present in any selected table."}},
        // The first failing entry is the only one reported.
        {"SELECT price FROM trades GROUP BY nope, zilch",
         zdr_e_column_not_found,
         {"GROUP BY column 'nope' is not present in any selected table."}},
        {"SELECT max(price) FROM trades GROUP BY side",
         zdr_e_invalid_query,
         {"GROUP BY column 'side' is not present in SELECT clause."}},
        {"SELECT max(price) FROM trades GROUP BY 1h",
         zdr_e_invalid_query,
         {"The '$timestamp' column must be selected when grouping by duration"}},
        {"SELECT $timestamp, max(price) FROM trades GROUP BY 1h, 2h",
         zdr_e_invalid_query,
         {"GROUP BY clause may have at most one duration."}},
        {"SELECT $timestamp, max(price) FROM trades GROUP BY $timestamp, 1h",
         zdr_e_invalid_query,
         {"GROUP BY clause may have at most one duration."}},
        {"SELECT $timestamp, max(price) FROM trades GROUP BY 1h, $timestamp",
         zdr_e_invalid_query,
         {"Cannot GROUP BY duration and $timestamp."}},
        {"SELECT $timestamp, max(price) FROM trades GROUP BY 1d 1h",
         zdr_e_invalid_query,
         {"GROUP BY duration may specify grouping by either date (years, months, days) or time (seconds, "
          "nanoseconds), but not both."}},
        {"SELECT $table, max(price) FROM trades GROUP BY $table, $table",
         zdr_e_invalid_query,
         {"Cannot GROUP BY $table twice."}},
        {"SELECT $timestamp, max(price) FROM trades GROUP BY WITH_DAY_START(09:30:00, 1h)",
         zdr_e_invalid_query,
         {"GROUP BY with custom day start must specify date duration."}},
        {"SELECT $timestamp, max(price) FROM trades GROUP BY WITH_START(AS RANGE, 1h)",
         zdr_e_invalid_query,
         {"GROUP BY with custom start time using 'AS RANGE' requires an explicit IN RANGE clause."}},
        {"SELECT $timestamp, max(price) FROM trades IN [RANGE(2024-01-01, +1d), RANGE(2024-02-01, +1d)] "
         "GROUP BY WITH_START(AS RANGE, 1h)",
         zdr_e_invalid_query,
         {"GROUP BY with custom start time using 'AS RANGE' requires a single range in the IN RANGE clause."}},
        {"SELECT $timestamp, max(price) FROM trades GROUP BY WITH_START(09:30:00, 1h)",
         zdr_e_not_implemented,
         {"GROUP BY with custom start time is only supported with 'AS RANGE' specifier."}},
        // GROUP BY 0s is no time grouping: $timestamp beside an aggregation
        // is then not grouped.
        {"SELECT $timestamp, sum(qty) FROM trades GROUP BY 0s",
         zdr_e_invalid_query,
         {"Special column '$timestamp' must appear in the GROUP BY clause."}},
        {"SELECT $table, max(price) FROM trades GROUP BY trades.$table",
         zdr_e_invalid_query,
         {"The special column $table cannot be qualified (see 'trades.$table')."}},
        {"SELECT side, max(price) FROM trades GROUP BY nope.side",
         zdr_e_invalid_query,
         {"GROUP BY on table 'nope' which is not in FROM clause."}},
        // A column of the second table only, qualified with the first:
        // nothing is registered, so the statement does not group at all.
        {"SELECT bid, max(qty) FROM trades, quotes GROUP BY trades.bid",
         zdr_e_invalid_query,
         {"Column 'bid' must appear in the GROUP BY clause or be used in an aggregate function."}},
        {"SELECT $table, max(price) FROM trades LEFT ASOF JOIN quotes GROUP BY $table",
         zdr_e_invalid_query,
         {"GROUP BY $table cannot be used with ASOF JOIN."}},
        // Aggregation rules.
        {"SELECT side, qty FROM trades GROUP BY side",
         zdr_e_invalid_query,
         {"GROUP BY clause expects an aggregation function applied to columns."}},
        {"SELECT sum(price), qty FROM trades",
         zdr_e_invalid_query,
         {"Column 'qty' must appear in the GROUP BY clause or be used in an aggregate function."}},
        {"SELECT sum(price), $timestamp FROM trades",
         zdr_e_invalid_query,
         {"Special column '$timestamp' must appear in the GROUP BY clause."}},
        {"SELECT array_accum(price) FROM trades",
         zdr_e_not_implemented,
         {"array_accum is currently unsupported without GROUP BY clause."}},
        {"SELECT avg(time_weighted(price, opened)) FROM trades",
         zdr_e_not_implemented,
         {"time_weighted_avg is currently only supported for $timestamp."}},
        // Nested aggregations and an unsupported type, with the column.
        {"SELECT side, sum(max(price)) FROM trades GROUP BY side",
         zdr_e_invalid_query,
         {"Invalid nested aggregation: max(price)"}},
        {"SELECT side, sum(side) FROM trades GROUP BY side",
         zdr_e_incompatible_type,
         {"Unsupported aggregation: sum(trades.side)."}},
        {"SELECT $timestamp, median(opened) FROM trades GROUP BY 1h",
         zdr_e_incompatible_type,
         {"Unsupported aggregation: median(trades.opened)."}},
        // HAVING.
        {"SELECT side, sum(qty) FROM trades GROUP BY side HAVING count(qty) > 1",
         zdr_e_invalid_query,
         {"Got unselected function 'count(qty)' in the HAVING clause."}},
        {"SELECT side, sum(qty) FROM trades GROUP BY side HAVING price > 1",
         zdr_e_invalid_query,
         {"Got unselected column 'price' in the HAVING clause."}},
        // An alias of an expression HAVING cannot hold; unused, no error.
        {"SELECT side, exp(sum(qty)) AS s FROM trades GROUP BY side HAVING s > 1",
         zdr_e_not_implemented,
         {"Got unsupported function 'exp(sum(qty))' in the HAVING clause."}},
    };
    for (const case_& c : cases) {
        context = {};
        EXPECT_EQ(analyse(c.text), c.code) << c.text;
        EXPECT_EQ(context.messages, c.messages) << c.text;
    }
}

// What passes HAVING analysis and what the slot holds after it: aliases
// replaced by their expressions, terms found inside larger select items.
TEST_F(SelectAnalysis, HavingAliasesAndSelectedTerms)
{
    struct case_ {
        std::string text;
        std::string having;
    };
    const std::vector<case_> cases = {
        {"SELECT side, max(price) AS m FROM trades GROUP BY side HAVING m > 3", "(max(price)>3)"},
        {"SELECT side, sum(qty) + 1 FROM trades GROUP BY side HAVING sum(qty) > 0", "(sum(qty)>0)"},
        {"SELECT side, sum(qty) FROM trades GROUP BY side HAVING $timestamp > 0", "($timestamp>0)"},
        {"SELECT side, sum(qty) AS s, count(qty) AS n FROM trades GROUP BY side HAVING s > n AND side = 'buy'",
         "((sum(qty)>count(qty)) and (side='buy'))"},
        {"SELECT side, exp(sum(qty)) AS s, sum(qty) FROM trades GROUP BY side HAVING sum(qty) > 1", "(sum(qty)>1)"},
    };
    for (const case_& c : cases) {
        context = {};
        ASSERT_EQ(analyse(c.text), zdr_e_ok) << c.text << ": " << fmt::format("{}", fmt::join(context.messages, "\n"));
        EXPECT_EQ(conditional_expression_to_string(context.having), c.having) << c.text;
    }
}

// The ranges read and the HAVING left for execution. HAVING over the rows
// read narrows the ranges as WHERE does (its comparison becomes TRUE);
// HAVING over groups (GROUP BY, or aggregates folding every row into one)
// or over the rows of an ASOF JOIN narrows nothing and keeps its comparison.
TEST_F(SelectAnalysis, HavingNarrowsTheReadOnlyOverTheRowsRead)
{
    constexpr std::int64_t d = 1704067200; // 2024-01-01T00:00:00Z
    using ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
    struct case_ {
        std::string text;
        ranges read;
        std::string having;
    };
    const std::string bound = "($timestamp<2024-01-01T00:00:20.000000000Z)";
    const std::string having = " HAVING $timestamp < 2024-01-01T00:00:20";
    const std::vector<case_> cases = {
        {"SELECT price FROM trades IN RANGE(2024-01-01, +2min)" + having, {{d, d + 20}}, "true"},
        {"SELECT price FROM trades" + having, {{0, d + 20}}, "true"},
        {"SELECT price, qty FROM trades HAVING qty > 1 AND $timestamp < 2024-01-01T00:00:20", {{0, d + 20}}, "(qty>1)"},
        {"SELECT $timestamp, count(price) FROM trades IN RANGE(2024-01-01, +2min) GROUP BY 1min" + having,
         {{d, d + 120}},
         bound},
        {"SELECT $timestamp, count(price) FROM trades GROUP BY 1min" + having, {}, bound},
        {"SELECT side, count(price) FROM trades GROUP BY side" + having, {}, bound},
        {"SELECT count(price) FROM trades" + having, {}, bound},
        {"SELECT price, bid FROM trades LEFT ASOF JOIN quotes" + having, {}, bound},
        // WHERE tests the rows read whatever groups them.
        {"SELECT $timestamp, count(price) FROM trades WHERE $timestamp < 2024-01-01T00:00:20 GROUP BY 1min",
         {{0, d + 20}},
         "true"},
    };
    for (const case_& c : cases) {
        context = {};
        ASSERT_EQ(analyse(c.text), zdr_e_ok) << c.text << ": " << fmt::format("{}", fmt::join(context.messages, "\n"));
        EXPECT_EQ(zdr::test::whole_second_ranges(context.time_ranges, c.text), c.read) << c.text;
        EXPECT_EQ(conditional_expression_to_string(context.having), c.having) << c.text;
    }
}

// What PIVOT leaves for execution: the spread entries (those that read a
// column of the table, under their aliases), the output positions PIVOT
// consumes, and ORDER BY by output name.
TEST_F(SelectAnalysis, PivotSpreadsTheEntriesThatReadTableColumns)
{
    ASSERT_EQ(analyse("SELECT $timestamp, price, qty * 2 AS q, 3, side FROM trades PIVOT ON side "
                      "ORDER BY q DESC, price"),
              zdr_e_ok)
        << fmt::format("{}", fmt::join(context.messages, "\n"));
    ASSERT_TRUE(context.pivot_plan);
    const pivot_request& p = *context.pivot_plan;
    EXPECT_EQ(p.name, "side");
    EXPECT_EQ(expression_to_string(p.column), "side");
    strings values;
    for (const auto& [label, value] : p.values) values.push_back(label + "=" + expression_to_string(value));
    EXPECT_EQ(values, (strings{"=price", "q=(qty*2)"}));
    EXPECT_EQ(p.value_names, (strings{"price", "q"}));
    EXPECT_EQ(p.consumed, (std::vector<std::uint64_t>{1, 2, 4}));
    ASSERT_EQ(p.order_by.size(), 2u);
    EXPECT_EQ(p.order_by.at("q"), (std::pair<std::uint64_t, ast::sort_order>{0, ast::sort_order::desc}));
    EXPECT_EQ(p.order_by.at("price"), (std::pair<std::uint64_t, ast::sort_order>{1, ast::sort_order::asc}));
    EXPECT_EQ(p.order_keys, (std::vector<std::pair<std::int64_t, ast::sort_order>>{{2, ast::sort_order::desc},
                                                                                   {1, ast::sort_order::asc}}));
    EXPECT_EQ(context.pivot, std::optional<std::string>{"side"});

    // An alias of the column's own name is the pivot column; without PIVOT
    // nothing is left.
    context = {};
    ASSERT_EQ(analyse("SELECT price, side AS side FROM trades PIVOT ON side"), zdr_e_ok);
    ASSERT_TRUE(context.pivot_plan);
    EXPECT_EQ(context.pivot_plan->consumed, (std::vector<std::uint64_t>{0, 1}));
    context = {};
    ASSERT_EQ(analyse("SELECT price, side FROM trades"), zdr_e_ok);
    EXPECT_FALSE(context.pivot_plan);
}

TEST_F(SelectAnalysis, InsertWithSelectFailsWithoutMessages)
{
    EXPECT_EQ(analyse("INSERT INTO trades SELECT nope FROM trades"), zdr_e_column_not_found);
    EXPECT_EQ(context.kind, statement_kind::select);
    EXPECT_TRUE(context.messages.empty());
}

} // namespace

} // namespace test_select_analysis
