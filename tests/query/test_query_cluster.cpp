// Statements through the query entry of a client handle connected to three
// node doubles: the feed handler's tables, created twice, as the nodes hold
// them; the duplicate-column report; queries of two threads at once.
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/node_server.hpp"
#include "tests/support/node/table_store.hpp"
#include "tests/support/node_ring.hpp"
#include "zdr/api/run_query.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/zdr_api.h"

namespace test_query_cluster {

namespace {

namespace node = zdr::test::node;

// The feed handler's statements (apps/crypto_feed/zdr_writer.hpp).
constexpr const char* trades_format =
    R"(CREATE TABLE IF NOT EXISTS "{}" ($timestamp TIMESTAMP,trade_id INT64,maker_order_id STRING,taker_order_id STRING,sequence INT64,side SYMBOL(coinbase_sides),price DOUBLE,size DOUBLE) SHARD_SIZE = 4h)";
// The name goes in through the one "{}", and 5min is stored in milliseconds: 5 * 60 * 1000 =
// 300'000, the figure the orders tables are checked against.
constexpr const char* orders_format =
    R"(CREATE TABLE IF NOT EXISTS "{}" ($timestamp TIMESTAMP,type SYMBOL(coinbase_orders),order_id STRING,sequence INT64,reason SYMBOL(coinbase_reasons),stop SYMBOL(coinbase_stop),price DOUBLE,funds DOUBLE,size DOUBLE,old_size DOUBLE) SHARD_SIZE = 5min)";
// Here 4h comes to 4 * 3600 * 1000 = 14'400'000 ms, as for the trades table.
constexpr const char* ticker_format =
    R"(CREATE TABLE IF NOT EXISTS "{}" ($timestamp TIMESTAMP,trade_id INT64,sequence INT64,side SYMBOL(coinbase_sides),price DOUBLE,last_size DOUBLE,best_bid DOUBLE,best_ask DOUBLE) SHARD_SIZE = 4h)";

// What one statement gave back. The view stays null when the query hands back nothing; otherwise
// it points to a result the handle tracks until release() or the closing of the handle.
struct outcome {
    zdr_error_t code = zdr_e_ok;
    zdr_query_result_t* view = nullptr;

    // Copies by length, so no terminator is needed. A null view and an empty message both give "",
    // so a test that must tell them apart checks the view itself.
    [[nodiscard]] std::string message() const
    {
        return view == nullptr ? std::string{} : std::string{view->message.data, view->message.length};
    }
};

// GoogleTest builds a new fixture for each test, so each one has its own ring of three nodes and
// names such as "t" can be used again from test to test.
class QueryCluster : public ::testing::Test {
protected:
    // The connection's code is kept for the tests to assert first. Connecting in the body matters:
    // connected_ is declared after handle_, so a connect in handle_'s initializer would have its
    // code overwritten by connected_'s own zdr_e_ok.
    QueryCluster() { handle_ = ring_.connect(connected_); }

    outcome run(const std::string& text)
    {
        // The text is passed as a begin and end pointer, the end being one past the last byte. The
        // outcome is local to the call and run() writes no fixture member, which lets two threads
        // call it at once.
        outcome o;
        o.code = zdr::query::run_query(*handle_, text.data(), text.data() + text.size(), &o.view);
        return o;
    }

    // Takes the view off the handle's tracker. The outcome still holds the old pointer, so read
    // the message before calling this.
    void release(const outcome& o) { handle_->tracker().untrack(o.view); }

    // Reads the store of the node that owns the name, not the client, so a test sees what the
    // nodes hold. Empty when the owner has no such table.
    std::optional<node::table> table(const std::string& name)
    {
        return node::find_table(cluster_.owner_core(name), name);
    }

    // Must stay the first member: cluster_ and handle_ are both obtained from it. Members are
    // destroyed in reverse order, so the handle goes while its nodes still exist.
    zdr::test::node_ring ring_{{.nodes = 3, .timeout_ms = 10000, .parallelism = 0}};
    node::node_cluster& cluster_ = ring_.cluster();
    std::unique_ptr<zdr::client::handle> handle_;
    zdr_error_t connected_ = zdr_e_ok;
};

// Joins two parallel lists by index. symbol_tables needs at least as many entries as wanted, with
// "" for a column that is not a symbol, because the index is not checked.
std::vector<node::table_column> columns(std::vector<std::pair<std::string, std::uint8_t>> wanted,
                                        std::vector<std::string> symbol_tables)
{
    std::vector<node::table_column> out;
    for (std::size_t i = 0; i < wanted.size(); ++i)
        out.push_back({wanted[i].first, wanted[i].second, 0, symbol_tables[i]});
    return out;
}

// A SELECT reads several times (the column listing, a sub-select's
// aggregate during analysis, the range estimate, the rows): all of them
// under the statement's one transaction, whose identifier is asked once;
// the transaction records no read, so its end sends no state request.
TEST_F(QueryCluster, EveryReadOfAStatementSharesItsOneTransaction)
{
    ASSERT_EQ(connected_, zdr_e_ok);
    const outcome created = run("CREATE TABLE tx ($timestamp TIMESTAMP, v INT64) SHARD_SIZE = 1h");
    ASSERT_EQ(created.code, zdr_e_ok) << created.message();
    release(created);
    // Summed over the nodes, so the test need not know which of them gives out the timestamps.
    const auto asked = [this] {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < cluster_.size(); ++i) n += cluster_.node(i).core().timestamps_given();
        return n;
    };
    // Done after the CREATE, so that its requests are not counted against the SELECT.
    for (std::size_t i = 0; i < cluster_.size(); ++i) cluster_.node(i).core().reset_operation_counts();
    // Only the difference is checked later, which leaves out the timestamps already given for
    // connecting and for the CREATE.
    const std::uint64_t before = asked();
    // No row was ever inserted: the test is about the requests the statement makes, not about its
    // values.
    const outcome selected =
        run("SELECT v FROM tx WHERE v > (SELECT min(v) FROM tx IN RANGE(2024-01-01, +1d)) OR v < 0");
    ASSERT_EQ(selected.code, zdr_e_ok) << selected.message();
    release(selected);
    EXPECT_EQ(asked() - before, 1u);
    for (std::size_t i = 0; i < cluster_.size(); ++i)
        EXPECT_EQ(cluster_.node(i).core().operation_count(8), 0u) << "node " << i;
}

TEST_F(QueryCluster, FeedHandlerTablesAreCreatedTwice)
{
    ASSERT_EQ(connected_, zdr_e_ok);
    namespace ct = node::column_type;
    // The expected definition of one table. Shard sizes are in milliseconds, and symbol_tables[i]
    // belongs to columns[i].
    struct feed_table {
        const char* format;
        std::string name;
        std::uint64_t shard_size;
        std::vector<std::pair<std::string, std::uint8_t>> columns;
        std::vector<std::string> symbol_tables;
    };
    // "$timestamp" is left out here, since the nodes' column list does not contain it: the
    // statement declares ten columns and nine are expected, in declared order.
    const std::vector<std::pair<std::string, std::uint8_t>> orders = {
        {"type", ct::symbol},        {"order_id", ct::string},   {"sequence", ct::int64},
        {"reason", ct::symbol},      {"stop", ct::symbol},       {"price", ct::double_value},
        {"funds", ct::double_value}, {"size", ct::double_value}, {"old_size", ct::double_value}};
    // Entries 0, 3 and 4 line up with type, reason and stop, the three symbol columns above.
    const std::vector<std::string> orders_symbols = {
        "coinbase_orders", "", "", "coinbase_reasons", "coinbase_stop", "", "", "", ""};
    const std::vector<feed_table> tables = {
        {trades_format,
         "coinbase/btc_usd/trades",
         14'400'000,
         {{"trade_id", ct::int64},
          {"maker_order_id", ct::string},
          {"taker_order_id", ct::string},
          {"sequence", ct::int64},
          {"side", ct::symbol},
          {"price", ct::double_value},
          {"size", ct::double_value}},
         {"", "", "", "", "coinbase_sides", "", ""}},
        {orders_format, "coinbase/btc_usd/orders_buy", 300'000, orders, orders_symbols},
        {orders_format, "coinbase/btc_usd/orders_sell", 300'000, orders, orders_symbols},
        {ticker_format,
         "coinbase/btc_usd/ticker",
         14'400'000,
         {{"trade_id", ct::int64},
          {"sequence", ct::int64},
          {"side", ct::symbol},
          {"price", ct::double_value},
          {"last_size", ct::double_value},
          {"best_bid", ct::double_value},
          {"best_ask", ct::double_value}},
         {"", "", "coinbase_sides", "", "", "", ""}},
    };
    // The second round meets tables that exist already. IF NOT EXISTS makes that a plain success,
    // again with no result.
    for (int round = 0; round < 2; ++round) {
        for (const feed_table& t : tables) {
            const outcome o = run(fmt::format(fmt::runtime(t.format), t.name));
            EXPECT_EQ(o.code, zdr_e_ok) << t.name << " round " << round << ": " << o.message();
            EXPECT_EQ(o.view, nullptr) << t.name;
        }
    }
    // Checked after both rounds, so this also shows that the second creation left the definitions
    // as they were.
    for (const feed_table& t : tables) {
        const auto stored = table(t.name);
        ASSERT_TRUE(stored) << t.name;
        std::vector<node::table_column> expected = columns(t.columns, t.symbol_tables);
        // An assertion that stops the test, because the loop below indexes both lists up to
        // expected.size().
        ASSERT_EQ(stored->columns.size(), expected.size()) << t.name;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(stored->columns[i].name, expected[i].name) << t.name;
            EXPECT_EQ(stored->columns[i].type, expected[i].type) << t.name << " " << expected[i].name;
            EXPECT_EQ(stored->columns[i].symbol_table, expected[i].symbol_table) << t.name << " " << expected[i].name;
        }
        EXPECT_EQ(stored->shard_size_ms, t.shard_size) << t.name;
        EXPECT_EQ(stored->ttl, 0u) << t.name;
    }
    // "$query" is gone once the queries returned.
    std::string value;
    EXPECT_NE(handle_->properties().get("$query", value), zdr_e_ok);
}

TEST_F(QueryCluster, DuplicateColumnIsInvalidQuery)
{
    ASSERT_EQ(connected_, zdr_e_ok);
    const outcome o = run("CREATE TABLE t ($timestamp TIMESTAMP, price DOUBLE, size DOUBLE, price INT64)");
    // The code is written as a number, so the test pins the value a caller receives and not just
    // the name of a constant.
    EXPECT_EQ(o.code, 0xc2000042u);
    ASSERT_NE(o.view, nullptr);
    // Positions count from 1 and include "$timestamp": price is 2nd, size 3rd, price again 4th.
    // The names alone decide; that one is DOUBLE and the other INT64 makes no difference.
    EXPECT_EQ(o.message(), "The 2nd and 4th columns are the same ('price').");
    EXPECT_FALSE(table("t"));
    release(o);
}

// A table name is an entry name: over 1024 bytes it is refused, never cut (two
// long names sharing their first 1024 bytes would otherwise be one table).
TEST_F(QueryCluster, OverLongTableNameIsRefused)
{
    ASSERT_EQ(connected_, zdr_e_ok);
    const std::string longest(1024, 'n');
    // Each tail makes a name of 1025 bytes, one over the limit.
    for (const char* tail : {"a", "b"}) {
        const outcome o = run(fmt::format(R"(CREATE TABLE "{}{}" ($timestamp TIMESTAMP, a DOUBLE))", longest, tail));
        EXPECT_EQ(o.code, zdr_e_alias_too_long);
        EXPECT_EQ(o.message(), "Got too big table name (max 1024 characters).");
        release(o);
    }
    // Has to come before the next statement, which creates a table of exactly this name. Had
    // either long name been cut to 1024 bytes, it would be found here.
    EXPECT_FALSE(table(longest));
    const outcome fits = run(fmt::format(R"(CREATE TABLE "{}" ($timestamp TIMESTAMP, a DOUBLE))", longest));
    EXPECT_EQ(fits.code, zdr_e_ok) << fits.message();
    EXPECT_TRUE(table(longest));
}

TEST_F(QueryCluster, ExistingTableWithoutIfNotExists)
{
    ASSERT_EQ(connected_, zdr_e_ok);
    // The shard size is written without "=" here, a form the grammar takes as well.
    const std::string text = "CREATE TABLE t ($timestamp TIMESTAMP, a DOUBLE) SHARD_SIZE 1h";
    EXPECT_EQ(run(text).code, zdr_e_ok);
    EXPECT_EQ(run(text).code, zdr_e_alias_already_exists);
}

TEST_F(QueryCluster, TagsComeWithTheTable)
{
    ASSERT_EQ(connected_, zdr_e_ok);
    const outcome o = run("CREATE TABLE tagged ($timestamp TIMESTAMP, a DOUBLE) WITH TAGS = ['coinbase', 'trades']");
    EXPECT_EQ(o.code, zdr_e_ok) << o.message();
    EXPECT_TRUE(table("tagged"));
    // The tag links were committed with the table.
    for (const std::string tag : {"coinbase", "trades"}) {
        // For the first tag this gives ..tag.'coinbase'.'tagged'.tag. The link is an entry of its
        // own, so its owner is looked up by the link's name and may be another node than the
        // table's.
        const std::string link = fmt::format("..tag.'{}'.'tagged'.tag", tag);
        EXPECT_TRUE(cluster_.owner_core(link).state<node::entry_store>().find(std::string_view{link})) << link;
    }
}

// The feed handler's road: zdr_open, zdr_connect, zdr_query, zdr_close.
TEST_F(QueryCluster, ThroughTheCEntryPoint)
{
    // A second handle beside the fixture's, on the same nodes. table() still serves for the
    // checks, as it reads the nodes and not a handle.
    zdr_handle_t h = nullptr;
    ASSERT_EQ(zdr_open(&h, 0), zdr_e_ok);
    const std::string uri = cluster_.uri();
    ASSERT_EQ(zdr_connect(h, uri.c_str()), zdr_e_ok);

    const std::string create = fmt::format(fmt::runtime(ticker_format), "coinbase/eth_usd/ticker");
    for (int round = 0; round < 2; ++round) {
        zdr_query_result_t* result = nullptr;
        EXPECT_EQ(zdr_query(h, create.c_str(), &result), zdr_e_ok) << round;
        EXPECT_EQ(result, nullptr);
    }
    const auto stored = table("coinbase/eth_usd/ticker");
    ASSERT_TRUE(stored);
    // The statement declares eight columns; "$timestamp" is not in the list.
    EXPECT_EQ(stored->columns.size(), 7u);
    EXPECT_EQ(stored->shard_size_ms, 14'400'000u);

    zdr_query_result_t* result = nullptr;
    EXPECT_EQ(zdr_query(h, "CREATE TABLE d ($timestamp TIMESTAMP, a DOUBLE, a DOUBLE)", &result), 0xc2000042u);
    ASSERT_NE(result, nullptr);
    // Copied into a string while the handle is open, because the result goes away with it.
    EXPECT_EQ(std::string(result->message.data, result->message.length), "The 2nd and 3rd columns are the same ('a').");
    // The handle keeps the result until it is closed.
    EXPECT_EQ(zdr_close(h), zdr_e_ok);
}

// The parser lets a shard size of zero milliseconds through; table creation
// refuses it, on the direct path and inside the transaction of a tagged
// table alike, and nothing reaches the nodes.
TEST_F(QueryCluster, ShardSizeOutOfBoundsIsRefusedByCreation)
{
    zdr_handle_t h = nullptr;
    ASSERT_EQ(zdr_open(&h, 0), zdr_e_ok);
    const std::string uri = cluster_.uri();
    ASSERT_EQ(zdr_connect(h, uri.c_str()), zdr_e_ok);
    // 500us is less than one millisecond and is refused with the same code as 0ms. The third text
    // takes the path through the tagged table's transaction.
    for (const char* text : {"CREATE TABLE z ($timestamp TIMESTAMP, a DOUBLE) SHARD_SIZE = 0ms",
                             "CREATE TABLE z ($timestamp TIMESTAMP, a DOUBLE) SHARD_SIZE = 500us",
                             "CREATE TABLE z ($timestamp TIMESTAMP, a DOUBLE) SHARD_SIZE = 0ms WITH TAGS = ['x']"}) {
        zdr_query_result_t* result = nullptr;
        EXPECT_EQ(zdr_query(h, text, &result), 0xc2000018u) << text;
        EXPECT_FALSE(table("z")) << text;
    }
    const std::string link = "..tag.'x'.'z'.tag";
    // The link the third statement would have left, had its tag been attached without the table.
    EXPECT_FALSE(cluster_.owner_core(link).state<node::entry_store>().find(std::string_view{link}));
    // The smallest bounded size and no sharding at all are accepted.
    zdr_query_result_t* result = nullptr;
    // Uses the refused name again without IF NOT EXISTS, so it would fail if an earlier statement
    // had created "z". The next one needs another name, as "z" now exists.
    EXPECT_EQ(zdr_query(h, "CREATE TABLE z ($timestamp TIMESTAMP, a DOUBLE) SHARD_SIZE = 1ms", &result), zdr_e_ok);
    EXPECT_EQ(zdr_query(h, "CREATE TABLE y ($timestamp TIMESTAMP, a DOUBLE) SHARD_SIZE INFINITE", &result), zdr_e_ok);
    EXPECT_EQ(zdr_close(h), zdr_e_ok);
}

// Both threads share one handle and alternate between a creation and a duplicate-column error.
// They run in opposite phase, so at the same i one expects no result while the other expects a
// report.
TEST_F(QueryCluster, TwoThreadsNeverMixResults)
{
    ASSERT_EQ(connected_, zdr_e_ok);
    constexpr int per_thread = 20;
    // One list per thread, so no lock is needed. They are read only after the join.
    std::vector<std::string> failures[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // t is copied because the loop changes it while the threads run. The rest is captured by
        // reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                const std::string column = fmt::format("c{}_{}", t, i);
                // Thread 0 creates at i = 0, 2, 4 and so on, thread 1 at i = 1, 3, 5.
                if ((i + t) % 2 == 0) {
                    const outcome o = run(fmt::format(
                        "CREATE TABLE IF NOT EXISTS t{}_{} ($timestamp TIMESTAMP, {} DOUBLE)", t, i, column));
                    if (o.code != zdr_e_ok || o.view != nullptr)
                        failures[t].push_back(fmt::format("{}: {:x} {}", column, o.code, o.message()));
                } else {
                    const outcome o =
                        run(fmt::format("CREATE TABLE t{}_{} ({} DOUBLE, {} INT64)", t, i, column, column));
                    // The column name holds both t and i, so a report that belonged to the other
                    // thread or to an earlier round would not match.
                    if (o.code != 0xc2000042u ||
                        o.message() != fmt::format("The 1st and 2nd columns are the same ('{}').", column))
                        failures[t].push_back(fmt::format("{}: {:x} {}", column, o.code, o.message()));
                    release(o);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The text after << is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < per_thread; ++i) {
            const auto stored = table(fmt::format("t{}_{}", t, i));
            // Ten tables per thread must exist and ten must not: the refused statements may leave
            // nothing behind.
            EXPECT_EQ(stored.has_value(), (i + t) % 2 == 0) << t << " " << i;
            if (stored) {
                ASSERT_EQ(stored->columns.size(), 1u);
                EXPECT_EQ(stored->columns[0].name, fmt::format("c{}_{}", t, i));
            }
        }
    }
}

} // namespace

} // namespace test_query_cluster
