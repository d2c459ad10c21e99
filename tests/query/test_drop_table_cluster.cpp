// DROP TABLE against three node doubles holding a table's rows on every
// node: a table created again under the same name starts empty, whichever
// node held the old rows. Rows are placed by hand on chosen nodes, so that
// nodes other than the one owning the table's entry hold some. A table a
// push has rows staged in is not dropped until the push has ended.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/distributed/hand_rows_fixture.hpp"
#include "tests/support/node/node_core.hpp"
#include "zdr/api/run_query.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/zdr_api.h"

namespace test_drop_table_cluster {

namespace {

namespace node = zdr::test::node;
using zdr::kernel::column_type;

class DropTableCluster : public zdr::test::tables::hand_rows {
protected:
    zdr_error_t run(const std::string& text)
    {
        zdr_query_result_t* view = nullptr;
        const zdr_error_t code = zdr::query::run_query(*h, text.data(), text.data() + text.size(), &view);
        if (view != nullptr) h->tracker().untrack(view);
        return code;
    }

    // The rows a SELECT gives; -1 when it fails.
    std::int64_t rows_of(const std::string& text)
    {
        zdr_query_result_t* view = nullptr;
        const zdr_error_t code = zdr::query::run_query(*h, text.data(), text.data() + text.size(), &view);
        if (code != zdr_e_ok) return -1;
        const std::int64_t rows = view == nullptr ? 0 : static_cast<std::int64_t>(view->row_count);
        if (view != nullptr) h->tracker().untrack(view);
        return rows;
    }

    static node::table_row row(std::int64_t s, double price) { return row_at(s, 0, {price}); }
};

TEST_F(DropTableCluster, ATableCreatedAgainHoldsNoneOfTheDroppedRows)
{
    const node::table t = create("dropped", {{"price", column_type::double_}});
    // One row on every node, the owner's and the two others.
    for (std::size_t i = 0; i < 3; ++i)
        put_rows(i, t, 1000 * static_cast<std::int64_t>(i + 1), {row(static_cast<std::int64_t>(i + 1), 1.0)});
    ASSERT_EQ(rows_of("SELECT price FROM dropped"), 3);

    ASSERT_EQ(run("DROP TABLE dropped"), zdr_e_ok);
    EXPECT_EQ(rows_of("SELECT price FROM dropped"), -1);
    ASSERT_EQ(run("CREATE TABLE dropped ($timestamp TIMESTAMP, price DOUBLE) SHARD_SIZE = 1s"), zdr_e_ok);
    EXPECT_EQ(rows_of("SELECT price FROM dropped"), 0);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto record = core(i).state<node::table_store>().copy("dropped");
        if (i == owner_of("dropped")) {
            ASSERT_TRUE(record.has_value());
            EXPECT_TRUE(record->shards.empty());
        } else {
            EXPECT_FALSE(record.has_value()) << "node " << i;
        }
    }

    // Another table's rows on the same nodes stay.
    const node::table other = create("kept", {{"price", column_type::double_}});
    for (std::size_t i = 0; i < 3; ++i) put_rows(i, other, 1000, {row(1, 2.0)});
    ASSERT_EQ(run("DROP TABLE dropped"), zdr_e_ok);
    EXPECT_EQ(rows_of("SELECT price FROM kept"), 3);
}

// The tables the ring's records name (what the node program's row counts
// list): an aggregated table's internal entry, kept as a record beside it,
// is none of them, and goes with the table.
TEST_F(DropTableCluster, AnAggregatedTablesInternalEntryIsNoTableOfItsOwn)
{
    const auto tables = [&] {
        std::set<std::string> out;
        for (std::size_t i = 0; i < 3; ++i)
            for (std::string& name : node::table_names(core(i))) out.insert(std::move(name));
        return out;
    };
    ASSERT_EQ(run("CREATE AGGREGATED TABLE agg ($timestamp TIMESTAMP, total DOUBLE) TUMBLINGWINDOW(1min) AS SELECT "
                  "$timestamp, sum(total) OVER $window AS total"),
              zdr_e_ok);
    ASSERT_EQ(run("CREATE TABLE plain ($timestamp TIMESTAMP, x DOUBLE)"), zdr_e_ok);
    EXPECT_EQ(tables(), (std::set<std::string>{"agg", "plain"}));

    ASSERT_EQ(run("DROP TABLE agg"), zdr_e_ok);
    EXPECT_EQ(tables(), (std::set<std::string>{"plain"}));
    std::size_t records = 0; // internal entries included
    for (std::size_t i = 0; i < 3; ++i) records += core(i).state<node::table_store>().names().size();
    EXPECT_EQ(records, 1u);
}

// Holds every transaction state request that commits (states 2 and 4) on
// the nodes it is installed on, until released: a push stops at its commit
// with all its rows staged.
class commit_gate {
public:
    void install(zdr::test::node::node_cluster& c)
    {
        for (std::size_t i = 0; i < c.size(); ++i)
            c.node(i).set_request_hook([this](const zdr::chord::chord_message& m) {
                if (commits(m)) {
                    std::unique_lock guard{lock_};
                    reached_ = true;
                    changed_.notify_all();
                    changed_.wait(guard, [&] { return released_; });
                }
                return node::request_fault{};
            });
    }

    [[nodiscard]] bool wait_reached(std::chrono::seconds bound)
    {
        std::unique_lock guard{lock_};
        return changed_.wait_for(guard, bound, [&] { return reached_; });
    }

    void release()
    {
        const std::lock_guard guard{lock_};
        released_ = true;
        changed_.notify_all();
    }

private:
    // Operation 8 (transaction state): name, then the state as its last byte.
    static bool commits(const zdr::chord::chord_carrier_request& r)
    {
        const auto payload = r.payload.bytes();
        if (payload.size() < 4 || node::operation_of(r) != 8) return false;
        const std::uint8_t state = payload.back();
        return state == 2 || state == 4;
    }
    static bool commits(const zdr::chord::chord_message& m)
    {
        if (const auto* r = std::get_if<zdr::chord::chord_carrier_request>(&m)) return commits(*r);
        if (const auto* v = std::get_if<zdr::chord::carrier_requests>(&m))
            for (const auto& r : *v)
                if (commits(r)) return true;
        return false;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool released_ = false;
};

struct statement_outcome {
    zdr_error_t code = zdr_e_ok;
    std::string message;
    std::int64_t rows = 0;
};

// Through the C entry point, as a user runs it (its retry of a conflict
// included).
statement_outcome query(zdr::client::handle& on, const std::string& text)
{
    statement_outcome out;
    zdr_query_result_t* result = nullptr;
    out.code = zdr_query(&on, text.c_str(), &result);
    if (result != nullptr && result->message.length != 0)
        out.message.assign(result->message.data, result->message.length);
    else if (zdr::is_failure(out.code))
        out.message = on.last_error().second;
    if (result != nullptr) {
        out.rows = static_cast<std::int64_t>(result->row_count);
        EXPECT_EQ(zdr_release(&on, result), zdr_e_ok);
    }
    return out;
}

// A transactional push (INSERT ... VALUES) held at its commit: DROP TABLE
// of its table fails with the nodes' conflict and removes nothing, neither
// the table nor its rows committed before; once the push has committed, its
// rows are there and DROP TABLE succeeds. Once with rows committed before
// the push (the removal of the table's buckets is what is refused) and once
// without (the removal of the table's entry).
TEST_F(DropTableCluster, ATableBeingPushedToIsDroppedOnlyOnceThePushHasEnded)
{
    struct round {
        std::string table;
        bool rows_before;
    };
    for (const round& c : {round{"pushed_after_rows", true}, round{"pushed_first", false}}) {
        SCOPED_TRACE(c.table);
        const std::string& t = c.table;
        ASSERT_EQ(run("CREATE TABLE " + t + " ($timestamp TIMESTAMP, price DOUBLE) SHARD_SIZE = 1s"), zdr_e_ok);
        const std::int64_t before = c.rows_before ? 3 : 0;
        if (c.rows_before) {
            ASSERT_EQ(run("INSERT INTO " + t +
                          " ($timestamp, price) VALUES (2024-01-01T00:00:00, 1.0), "
                          "(2024-01-01T00:00:01, 2.0), (2024-01-01T00:00:02, 3.0)"),
                      zdr_e_ok);
        }

        // The push on a handle of its own, with time to wait at its commit;
        // DROP TABLE on another that gives a conflict back at once (a
        // retry period of 0: zdr_query retries a conflict for that long).
        zdr::client::handle_options pushing = ring->handle_options();
        pushing.timeout_ms = 60000;
        zdr::client::handle_options dropping = ring->handle_options();
        dropping.retry_period_ms = 0;
        auto pusher = std::make_unique<zdr::client::handle>(pushing);
        auto dropper = std::make_unique<zdr::client::handle>(dropping);
        ASSERT_EQ(pusher->connect(ring->uri().c_str()), zdr_e_ok);
        ASSERT_EQ(dropper->connect(ring->uri().c_str()), zdr_e_ok);

        commit_gate gate;
        gate.install(*cluster);
        statement_outcome pushed;
        std::thread push{[&] {
            pushed = query(*pusher, "INSERT INTO " + t +
                                        " ($timestamp, price) VALUES (2024-01-01T00:00:02, 4.0), "
                                        "(2024-01-01T00:00:05, 5.0), (2024-01-01T00:00:09, 6.0), "
                                        "(2024-01-01T00:01:00, 7.0)");
        }};
        const bool held = gate.wait_reached(std::chrono::seconds{30});
        std::size_t staged = 0;
        for (std::size_t i = 0; i < 3; ++i) staged += core(i).state<node::entry_store>().staged();

        const statement_outcome refused = query(*dropper, "DROP TABLE " + t);
        const statement_outcome during = query(*dropper, "SELECT price FROM " + t);
        gate.release();
        push.join();
        for (std::size_t i = 0; i < 3; ++i) cluster->node(i).set_request_hook({});
        ASSERT_TRUE(held) << "the push never reached its commit";
        EXPECT_GT(staged, 0u);

        EXPECT_EQ(refused.code, zdr_e_conflict);
        EXPECT_EQ(refused.message, "Could not drop table '" + t + "'.");
        EXPECT_EQ(during.code, zdr_e_ok);
        EXPECT_EQ(during.rows, before);

        EXPECT_EQ(pushed.code, zdr_e_ok) << pushed.message;
        EXPECT_EQ(rows_of("SELECT price FROM " + t), before + 4);
        EXPECT_EQ(rows_of("SELECT price FROM " + t + " WHERE price >= 4"), 4);

        const statement_outcome dropped = query(*dropper, "DROP TABLE " + t);
        EXPECT_EQ(dropped.code, zdr_e_ok) << dropped.message;
        EXPECT_EQ(rows_of("SELECT price FROM " + t), -1);
    }
}

} // namespace

} // namespace test_drop_table_cluster
