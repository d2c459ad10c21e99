// The query entry over a cluster of the test's own: CREATE TABLE from text to
// table, the error report of every failing step, and queries of several
// threads at once.
#include <barrier>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/query/test_host.hpp"

namespace test_query_entry {

namespace {

using zdr::kernel::column_type;
using zdr::test::fake_column;
using zdr::test::query_outcome;
using zdr::test::test_host;

// The feed handler's statements (apps/crypto_feed/zdr_writer.hpp).
constexpr const char* trades_format =
    R"(CREATE TABLE IF NOT EXISTS "{}" ($timestamp TIMESTAMP,trade_id INT64,maker_order_id STRING,taker_order_id STRING,sequence INT64,side SYMBOL(coinbase_sides),price DOUBLE,size DOUBLE) SHARD_SIZE = 4h)";
// The three formats are also spelled out in test_query_cluster.cpp, so a change to a statement has
// to be made in both places.
constexpr const char* orders_format =
    R"(CREATE TABLE IF NOT EXISTS "{}" ($timestamp TIMESTAMP,type SYMBOL(coinbase_orders),order_id STRING,sequence INT64,reason SYMBOL(coinbase_reasons),stop SYMBOL(coinbase_stop),price DOUBLE,funds DOUBLE,size DOUBLE,old_size DOUBLE) SHARD_SIZE = 5min)";
constexpr const char* ticker_format =
    R"(CREATE TABLE IF NOT EXISTS "{}" ($timestamp TIMESTAMP,trade_id INT64,sequence INT64,side SYMBOL(coinbase_sides),price DOUBLE,last_size DOUBLE,best_bid DOUBLE,best_ask DOUBLE) SHARD_SIZE = 4h)";

// fmt::runtime is needed because the format arrives as a parameter and cannot be checked while
// compiling.
std::string statement(const char* format, const std::string& table) { return fmt::format(fmt::runtime(format), table); }

// One statement and the table it must produce. The shard size is in milliseconds; each fake_column
// carries its symbol table as its third value, "" for other types.
struct feed_table {
    const char* format;
    std::string name;
    std::int64_t shard_size;
    std::vector<fake_column> columns;
};

// The expected columns leave out "$timestamp", which the cluster reports through has_timestamp
// instead.
std::vector<feed_table> feed_tables()
{
    const auto d = column_type::double_;
    const auto i = column_type::int64;
    const auto s = column_type::string;
    const auto y = column_type::symbol;
    // Kept in the order of the statement, because the lists are compared as a whole. Both orders
    // tables share it.
    const std::vector<fake_column> orders = {{"type", y, "coinbase_orders"},
                                             {"order_id", s, ""},
                                             {"sequence", i, ""},
                                             {"reason", y, "coinbase_reasons"},
                                             {"stop", y, "coinbase_stop"},
                                             {"price", d, ""},
                                             {"funds", d, ""},
                                             {"size", d, ""},
                                             {"old_size", d, ""}};
    return {
        {trades_format,
         "coinbase/btc_usd/trades",
         14'400'000,
         {{"trade_id", i, ""},
          {"maker_order_id", s, ""},
          {"taker_order_id", s, ""},
          {"sequence", i, ""},
          {"side", y, "coinbase_sides"},
          {"price", d, ""},
          {"size", d, ""}}},
        {orders_format, "coinbase/btc_usd/orders_buy", 300'000, orders},
        {orders_format, "coinbase/btc_usd/orders_sell", 300'000, orders},
        {ticker_format,
         "coinbase/btc_usd/ticker",
         14'400'000,
         {{"trade_id", i, ""},
          {"sequence", i, ""},
          {"side", y, "coinbase_sides"},
          {"price", d, ""},
          {"last_size", d, ""},
          {"best_bid", d, ""},
          {"best_ask", d, ""}}},
    };
}

// Runs the statements through a host of its own, with a cluster that counts the requests it gets.
// The counts tell a creation that was asked for from a table that was made.
TEST(QueryEntry, FeedHandlerTablesAreCreatedAndCreatingThemAgainSucceeds)
{
    test_host h;
    for (int round = 0; round < 2; ++round) {
        for (const feed_table& t : feed_tables()) {
            const query_outcome o = h.run(statement(t.format, t.name));
            EXPECT_EQ(o.code, zdr_e_ok) << t.name << " round " << round << ": " << o.message();
            // A table creation hands back nothing.
            EXPECT_FALSE(o.has_result()) << t.name;
        }
    }
    EXPECT_EQ(h.cluster.table_count(), 4u);
    // Two rounds of four statements: the repeated ones are sent to the cluster as well, while the
    // number of tables stays at four.
    EXPECT_EQ(h.cluster.creations(), 8);
    for (const feed_table& t : feed_tables()) {
        const auto table = h.cluster.table(t.name);
        ASSERT_TRUE(table) << t.name;
        // The identifier follows from the name alone, so it can be worked out here without asking
        // the cluster.
        EXPECT_EQ(table->id, zdr::id_of_name(t.name));
        EXPECT_EQ(table->columns, t.columns) << t.name;
        EXPECT_TRUE(table->has_timestamp);
        EXPECT_EQ(table->shard_size, t.shard_size);
        // A table with "$timestamp" gets 1 here; the one without it, in a later test, gets 4.
        EXPECT_EQ(table->kind_flags, 1u);
        EXPECT_EQ(table->ttl, 0);
    }
    // Nothing may outlive the statements: the property that holds the running text is gone, and
    // the tracker is empty although nothing was released, since no result was handed out.
    EXPECT_FALSE(h.property("$query"));
    EXPECT_EQ(h.tracker.object_count(), 0u);
}

TEST(QueryEntry, ExistingTableWithoutIfNotExistsFailsWithoutMessage)
{
    test_host h;
    const std::string text = "CREATE TABLE t ($timestamp TIMESTAMP, a DOUBLE)";
    EXPECT_EQ(h.run(text).code, zdr_e_ok);
    const query_outcome again = h.run(text);
    // Unlike a syntax error or a duplicate column, this failure has only its code and no result,
    // so there is nothing to release.
    EXPECT_EQ(again.code, zdr_e_alias_already_exists);
    EXPECT_FALSE(again.has_result());
}

TEST(QueryEntry, DuplicateColumnIsReportedAndNothingIsSent)
{
    test_host h;
    // "$timestamp" counts as the 1st column, which makes the two a's the 2nd and 4th. They clash
    // although their types differ.
    const query_outcome o = h.run("CREATE TABLE t ($timestamp TIMESTAMP, a DOUBLE, b INT64, a INT64)");
    EXPECT_EQ(o.code, zdr_e_invalid_query);
    ASSERT_TRUE(o.has_result());
    EXPECT_EQ(o.message(), "The 2nd and 4th columns are the same ('a').");
    // An error result is a message and nothing else: no columns and no rows.
    EXPECT_EQ(o.view->column_count, 0u);
    EXPECT_EQ(o.view->row_count, 0u);
    // The duplicate is found before any creation is sent to the cluster.
    EXPECT_EQ(h.cluster.creations(), 0);
    EXPECT_FALSE(h.property("$query"));

    // Every group has its message, in name order.
    const query_outcome two = h.run("CREATE TABLE t (b DOUBLE, a DOUBLE, b INT64, a INT64)");
    // In this text b is 1st and 3rd and a is 2nd and 4th. The line for a still comes first,
    // because names decide the order and not positions. A newline stands between the messages and
    // none after the last.
    EXPECT_EQ(two.code, zdr_e_invalid_query);
    EXPECT_EQ(two.message(),
              "The 2nd and 4th columns are the same ('a').\nThe 1st and 3rd columns are the same ('b').");

    // The caller gives the results back through the tracker.
    EXPECT_EQ(h.tracker.object_count(), 2u);
    // Both results are tracked until this point, so their messages have to be read before.
    h.release(o);
    h.release(two);
    EXPECT_EQ(h.tracker.object_count(), 0u);
}

TEST(QueryEntry, SyntaxErrorHandsBackTheReport)
{
    test_host h;
    const query_outcome o = h.run("CREATE TABLE t");
    EXPECT_EQ(o.code, zdr_e_invalid_query);
    ASSERT_TRUE(o.has_result());
    // The report has three lines: the error, the source line and a caret. "CREATE TABLE t" is 14
    // characters long and the caret follows 14 spaces, so it points just past the end, where the
    // text stops too early.
    EXPECT_EQ(o.message(), "At line 1: expected TTL.\nCREATE TABLE t\n              ^");
    EXPECT_FALSE(h.property("$query"));
    EXPECT_EQ(h.cluster.creations(), 0);
}

TEST(QueryEntry, RunningQueryTextIsTheQueryProperty)
{
    test_host h;
    std::optional<std::string> seen;
    // The hook is called during the creation, the one moment at which the test can see the
    // property while the query runs. Returning zdr_e_ok lets the creation go on.
    h.cluster.creation_fault = [&](const zdr::query::table_creation&) {
        seen = h.property("$query");
        return zdr_e_ok;
    };
    const std::string text = "CREATE TABLE t ($timestamp TIMESTAMP, a DOUBLE)";
    EXPECT_EQ(h.run(text).code, zdr_e_ok);
    // An empty optional is not equal to any string, so this also fails if the hook was not called.
    EXPECT_EQ(seen, text);
    EXPECT_FALSE(h.property("$query"));
}

// Failures of the preparation step and of the executor's own checks: the
// code and the one message the user sees.
TEST(QueryEntry, TableDefinitionChecks)
{
    struct row {
        std::string text;
        zdr_error_t code;
        std::string message;
    };
    // A second "$timestamp" is reported as a duplicate and not as a reserved name. A reserved
    // symbol table name gets the same wording as a reserved column.
    const std::vector<row> rows = {
        {"CREATE TABLE t ($timestamp INT64, a DOUBLE)", zdr_e_invalid_argument,
         "The type of the reserved column '$timestamp' must be TIMESTAMP."},
        {"CREATE TABLE t ($timestamp TIMESTAMP, a DOUBLE, $timestamp TIMESTAMP)", zdr_e_invalid_query,
         "The 1st and 3rd columns are the same ('$timestamp')."},
        {"CREATE TABLE t ($timestamp TIMESTAMP, $a DOUBLE)", zdr_e_reserved_alias, "Got reserved column '$a'."},
        {"CREATE TABLE t ($timestamp TIMESTAMP, s SYMBOL($sym))", zdr_e_reserved_alias, "Got reserved column '$sym'."},
        {"CREATE TABLE t ($timestamp TIMESTAMP)", zdr_e_invalid_argument,
         "Cannot create table with only the $timestamp column."},
        {R"(CREATE TABLE "$t" ($timestamp TIMESTAMP, a DOUBLE))", zdr_e_reserved_alias,
         "Got reserved table name '$t'."},
    };
    for (const row& r : rows) {
        // A new host for each row, so the count of creations below concerns that row's statement
        // alone.
        test_host h;
        const query_outcome o = h.run(r.text);
        EXPECT_EQ(o.code, r.code) << r.text;
        EXPECT_EQ(o.message(), r.message) << r.text;
        EXPECT_EQ(h.cluster.creations(), 0) << r.text;
    }
}

TEST(QueryEntry, TableWithoutTimestampIsNotTimeIndexed)
{
    test_host h;
    // Asks for a shard size on a table that has no time to shard by. The statement succeeds.
    EXPECT_EQ(h.run("CREATE TABLE t (a INT64) SHARD_SIZE 1h TTL 2d").code, zdr_e_ok);
    const auto table = h.cluster.table("t");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->kind_flags, 4u);
    // The largest 64-bit signed value, 2^63 - 1, and not the 3'600'000 ms that 1h would give: the
    // requested size is not used without "$timestamp".
    EXPECT_EQ(table->shard_size, 9223372036854775807);
    EXPECT_FALSE(table->has_timestamp);
    // The time to live is kept in milliseconds, and it does apply to such a table: two days are
    // 172'800'000.
    EXPECT_EQ(table->ttl, 2 * 86'400'000);
}

TEST(QueryEntry, TagsAreAttachedInTheTableTransaction)
{
    test_host h;
    const query_outcome o = h.run("CREATE TABLE t ($timestamp TIMESTAMP, a DOUBLE) WITH TAGS = ['x', 'y']");
    EXPECT_EQ(o.code, zdr_e_ok) << o.message();
    const auto table = h.cluster.table("t");
    ASSERT_TRUE(table);
    // The tags keep the order in which the statement lists them.
    EXPECT_EQ(table->tags, (std::vector<std::string>{"x", "y"}));
    // One commit covers the table and both tags.
    EXPECT_EQ(h.cluster.commits(), 1);

    // A failed attachment rolls the creation back.
    h.cluster.tag_fault = zdr_e_incompatible_type;
    // The fault set above makes attaching the tag fail after the creation, so the table has to
    // vanish again. It stays set until it is reset, which is why that is done before the next
    // case.
    const query_outcome failed = h.run("CREATE TABLE u ($timestamp TIMESTAMP, a DOUBLE) WITH TAGS = ['x']");
    EXPECT_EQ(failed.code, zdr_e_incompatible_type);
    EXPECT_FALSE(h.cluster.table("u"));
    EXPECT_EQ(h.cluster.rollbacks(), 1);

    // No transaction, no table.
    h.cluster.tag_fault.reset();
    h.cluster.transaction_fault = zdr_e_unstable_cluster;
    // With the transaction refused, its code becomes the statement's code.
    EXPECT_EQ(h.run("CREATE TABLE v ($timestamp TIMESTAMP, a DOUBLE) WITH TAGS = ['x']").code, zdr_e_unstable_cluster);
    EXPECT_FALSE(h.cluster.table("v"));
}

// What escapes the cluster call becomes the statement's code; an
// api_exception's text becomes its message.
TEST(QueryEntry, ExecutorExceptionsBecomeCodes)
{
    // thrower stands for whatever escapes from the cluster call. An empty message means that no
    // result is expected at all.
    struct row {
        std::string name;
        std::function<void()> thrower;
        zdr_error_t code;
        std::string message;
    };
    // Only api_exception passes on its own code. The api_error_exception carries
    // zdr_e_unstable_cluster, yet the statement ends with zdr_e_internal_local like a standard
    // exception. The text "boom" does not reach the user either, while bad_alloc has a code of its
    // own.
    const std::vector<row> rows = {
        {"api exception",
         [] { throw zdr::api_exception(zdr_e_invalid_argument, std::string{"Missing required $timestamp column."}); },
         zdr_e_invalid_argument, "Missing required $timestamp column."},
        {"api exception without text", [] { throw zdr::api_exception(zdr_e_unstable_cluster, std::string{}); },
         zdr_e_unstable_cluster, ""},
        {"memory", [] { throw std::bad_alloc(); }, zdr_e_no_memory_local, ""},
        {"standard", [] { throw std::runtime_error("boom"); }, zdr_e_internal_local, ""},
        {"api error exception", [] { throw zdr::api_error_exception(zdr_e_unstable_cluster); }, zdr_e_internal_local,
         ""},
    };
    for (const row& r : rows) {
        test_host h;
        // The return type is spelled out to match the hook. The return after thrower() is there
        // for the compiler: all five rows throw. r is held by reference, which is fine as the hook
        // is used only within this round of the loop.
        h.cluster.creation_fault = [&r](const zdr::query::table_creation&) -> zdr_error_t {
            r.thrower();
            return zdr_e_ok;
        };
        const query_outcome o = h.run("CREATE TABLE t ($timestamp TIMESTAMP, a DOUBLE)");
        EXPECT_EQ(o.code, r.code) << r.name;
        EXPECT_EQ(o.message(), r.message) << r.name;
        EXPECT_EQ(o.has_result(), !r.message.empty()) << r.name;
        // The property must be removed on the way out of an exception too, or the text of a failed
        // query would stay visible.
        EXPECT_FALSE(h.property("$query")) << r.name;
    }
}

// Queries of several threads at once never see each other's messages or
// tables.
TEST(QueryEntry, ConcurrentQueriesKeepTheirOwnResults)
{
    test_host h;
    constexpr int threads = 8;
    constexpr int per_thread = 40;
    // Holds all threads back until the last has started, so that their queries overlap. The count
    // has to equal the number of threads that arrive, or they would wait forever.
    std::barrier start{threads};
    // Sized before the threads start, and each thread appends only to its own list, so no lock is
    // needed.
    std::vector<std::vector<std::string>> failures(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < per_thread; ++i) {
                const std::string column = fmt::format("c{}_{}", t, i);
                // Even rounds create a table, odd rounds must fail. The second column of a
                // creation is the first with an x in front, such as c0_2 and xc0_2, so the two
                // never clash.
                if (i % 2 == 0) {
                    const query_outcome o = h.run(fmt::format(
                        "CREATE TABLE t{}_{} ($timestamp TIMESTAMP, {} DOUBLE, x{} INT64)", t, i, column, column));
                    if (o.code != zdr_e_ok || o.has_result())
                        failures[t].push_back(fmt::format("{}: {:x} {}", column, o.code, o.message()));
                } else {
                    const query_outcome o =
                        h.run(fmt::format("CREATE TABLE t{}_{} ({} DOUBLE, {} INT64)", t, i, column, column));
                    // The name holds both the thread and the round, so a message meant for another
                    // query cannot match.
                    const std::string expected = fmt::format("The 1st and 2nd columns are the same ('{}').", column);
                    if (o.code != zdr_e_invalid_query || o.message() != expected)
                        failures[t].push_back(fmt::format("{}: {:x} {}", column, o.code, o.message()));
                    // Only the failing queries hand back a result, and each is released here after
                    // its message was read. The empty tracker at the end depends on it.
                    h.release(o);
                }
            }
        });
    }
    for (auto& thread : pool) thread.join();
    for (int t = 0; t < threads; ++t) EXPECT_TRUE(failures[t].empty()) << failures[t].front();
    // Half of the 8 * 40 statements create a table: 160. A table missing or made by a refused
    // statement would change the count.
    EXPECT_EQ(h.cluster.table_count(), static_cast<std::size_t>(threads * per_thread / 2));
    for (int t = 0; t < threads; ++t) {
        // Round 2 is even, so each thread has created this table. Its first column shows that it
        // came from the right thread's text.
        const auto table = h.cluster.table(fmt::format("t{}_{}", t, 2));
        ASSERT_TRUE(table);
        ASSERT_EQ(table->columns.size(), 2u);
        EXPECT_EQ(table->columns[0].name, fmt::format("c{}_2", t));
    }
    // The creations gave no result and the failures released theirs, so nothing is left over from
    // the 320 queries.
    EXPECT_EQ(h.tracker.object_count(), 0u);
    EXPECT_FALSE(h.property("$query"));
}

} // namespace

} // namespace test_query_entry
