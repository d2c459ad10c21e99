// A SELECT asks each table's node for the table's description once, while
// the statement is analysed, and its reads use that description: the count
// of description requests (operation 117) a statement sends, and what a
// handle reads after another handle dropped, recreated or altered the table
// between two of its statements.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/node/node_server.hpp"
#include "tests/support/node_ring.hpp"
#include "zdr/api/run_query.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/zdr_api.h"

namespace test_statement_description {

namespace {

namespace node = zdr::test::node;

constexpr std::uint16_t describe_operation = 117;

// A cell as text: numbers in their shortest form, texts quoted, nulls as
// NULL, times as seconds.nanoseconds.
std::string cell_text(const zdr_query_cell_t& c)
{
    switch (c.type) {
    case zdr_query_cell_none: return "NULL";
    case zdr_query_cell_double: return fmt::format("{}", c.payload.double_);
    case zdr_query_cell_int64: return fmt::format("{}", c.payload.int64_);
    case zdr_query_cell_timestamp:
        return fmt::format("{}.{:09}", c.payload.timestamp.tv_sec, c.payload.timestamp.tv_nsec);
    case zdr_query_cell_count: return fmt::format("{}", c.payload.count);
    case zdr_query_cell_string:
        return fmt::format("'{}'", std::string_view{c.payload.string.data, c.payload.string.length});
    default: return fmt::format("type {}", static_cast<int>(c.type));
    }
}

struct answer {
    zdr_error_t code = zdr_e_ok;
    std::string message;
    std::vector<std::string> names;
    std::vector<std::string> rows; // cells joined by '|'
};

class StatementDescription : public ::testing::Test {
protected:
    StatementDescription()
    {
        zdr_error_t connected = zdr_e_ok;
        first_ = ring_.connect(connected);
        EXPECT_EQ(connected, zdr_e_ok);
        second_ = ring_.connect(connected);
        EXPECT_EQ(connected, zdr_e_ok);
    }

    static answer run(zdr::client::handle& h, const std::string& text)
    {
        answer a;
        zdr_query_result_t* view = nullptr;
        a.code = zdr::query::run_query(h, text.data(), text.data() + text.size(), &view);
        if (view == nullptr) return a;
        a.message.assign(view->message.data, view->message.length);
        for (std::uint64_t i = 0; i < view->column_count; ++i)
            a.names.emplace_back(view->column_names[i].data, view->column_names[i].length);
        for (std::uint64_t r = 0; r < view->row_count; ++r) {
            std::string row;
            for (std::uint64_t i = 0; i < view->column_count; ++i) {
                if (i != 0) row += '|';
                row += cell_text(view->rows[r][i]);
            }
            a.rows.push_back(std::move(row));
        }
        h.tracker().untrack(view);
        return a;
    }

    void ok(zdr::client::handle& h, const std::string& text)
    {
        const answer a = run(h, text);
        ASSERT_EQ(a.code, zdr_e_ok) << text << ": " << a.message;
    }

    std::uint64_t descriptions_asked()
    {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < cluster_.size(); ++i)
            n += cluster_.node(i).core().operation_count(describe_operation);
        return n;
    }

    void reset_counts()
    {
        for (std::size_t i = 0; i < cluster_.size(); ++i) cluster_.node(i).core().reset_operation_counts();
    }

    zdr::test::node_ring ring_{{.nodes = 3, .timeout_ms = 10000, .parallelism = 0}};
    node::node_cluster& cluster_ = ring_.cluster();
    std::unique_ptr<zdr::client::handle> first_;
    std::unique_ptr<zdr::client::handle> second_;
};

// Each statement asks for each of its tables' descriptions exactly once,
// whether its rows are read plainly, bounded by LIMIT, aggregated by the
// nodes or filtered by a symbol; with two tables, once each.
TEST_F(StatementDescription, EachTableIsDescribedOncePerStatement)
{
    ok(*first_, "CREATE TABLE d1 ($timestamp TIMESTAMP, v INT64, s SYMBOL(d_syms)) SHARD_SIZE = 1h");
    ok(*first_, "CREATE TABLE d2 ($timestamp TIMESTAMP, w DOUBLE) SHARD_SIZE = 1h");
    ok(*first_, "INSERT INTO d1 ($timestamp, v, s) VALUES (2024-01-01T00:00:00, 1, 'a'), (2024-01-01T02:00:00, 2, "
                "'b'), (2024-01-01T04:00:00, 3, 'a')");
    ok(*first_, "INSERT INTO d2 ($timestamp, w) VALUES (2024-01-01T00:00:00, 0.5)");

    struct statement_case {
        const char* text;
        std::uint64_t tables;
        std::size_t rows;
    };
    const statement_case cases[] = {
        {"SELECT * FROM d1", 1, 3},
        {"SELECT * FROM d1 LIMIT 2", 1, 2},
        {"SELECT v FROM d1 LIMIT 1 OFFSET 1", 1, 1},
        {"SELECT v FROM d1 WHERE s = 'a'", 1, 2},
        {"SELECT count(v) FROM d1", 1, 1},
        {"SELECT s, sum(v) FROM d1 GROUP BY s", 1, 2},
        {"SELECT * FROM d1, d2", 2, 4},
    };
    for (const statement_case& c : cases) {
        reset_counts();
        const answer a = run(*first_, c.text);
        ASSERT_EQ(a.code, zdr_e_ok) << c.text << ": " << a.message;
        EXPECT_EQ(a.rows.size(), c.rows) << c.text;
        EXPECT_EQ(descriptions_asked(), c.tables) << c.text;
    }
}

// The first handle reads a table; the second drops it and creates it again
// with other columns and rows; the first handle's next statements read the
// new table, plainly, bounded, aggregated and filtered by the new symbol
// column. Then the second adds a column, which the first handle's next read
// shows (null in the old rows).
TEST_F(StatementDescription, AnotherHandlesChangeIsReadByTheNextStatement)
{
    ok(*first_, "CREATE TABLE dt ($timestamp TIMESTAMP, v INT64) SHARD_SIZE = 1h");
    ok(*first_, "INSERT INTO dt ($timestamp, v) VALUES (2024-01-01T00:00:00, 7)");
    {
        const answer a = run(*first_, "SELECT * FROM dt LIMIT 5");
        ASSERT_EQ(a.code, zdr_e_ok) << a.message;
        EXPECT_EQ(a.names, (std::vector<std::string>{"$timestamp", "$table", "v"}));
        EXPECT_EQ(a.rows, (std::vector<std::string>{"1704067200.000000000|'dt'|7"}));
    }

    ok(*second_, "DROP TABLE dt");
    ok(*second_, "CREATE TABLE dt ($timestamp TIMESTAMP, w DOUBLE, s SYMBOL(dt_syms)) SHARD_SIZE = 1h");
    ok(*second_, "INSERT INTO dt ($timestamp, w, s) VALUES (2024-01-02T00:00:00, 1.5, 'x'), (2024-01-02T01:00:00, "
                 "2.5, 'y')");

    struct read_case {
        const char* text;
        std::vector<std::string> names;
        std::vector<std::string> rows;
    };
    const read_case after_recreate[] = {
        {"SELECT * FROM dt LIMIT 5",
         {"$timestamp", "$table", "w", "s"},
         {"1704153600.000000000|'dt'|1.5|'x'", "1704157200.000000000|'dt'|2.5|'y'"}},
        {"SELECT w FROM dt WHERE s = 'y'", {"w"}, {"2.5"}},
        {"SELECT sum(w) FROM dt", {"sum(w)"}, {"4"}},
    };
    for (const read_case& c : after_recreate) {
        const answer a = run(*first_, c.text);
        ASSERT_EQ(a.code, zdr_e_ok) << c.text << ": " << a.message;
        EXPECT_EQ(a.names, c.names) << c.text;
        EXPECT_EQ(a.rows, c.rows) << c.text;
    }
    // The old column is gone for the first handle too.
    EXPECT_EQ(run(*first_, "SELECT v FROM dt").code, zdr_e_column_not_found);

    ok(*second_, "ALTER TABLE dt ADD n INT64");
    ok(*second_, "INSERT INTO dt ($timestamp, w, s, n) VALUES (2024-01-02T02:00:00, 3.5, 'x', 9)");
    const answer altered = run(*first_, "SELECT w, n FROM dt LIMIT 3");
    ASSERT_EQ(altered.code, zdr_e_ok) << altered.message;
    EXPECT_EQ(altered.names, (std::vector<std::string>{"w", "n"}));
    EXPECT_EQ(altered.rows, (std::vector<std::string>{"1.5|NULL", "2.5|NULL", "3.5|9"}));
}

} // namespace

} // namespace test_statement_description
