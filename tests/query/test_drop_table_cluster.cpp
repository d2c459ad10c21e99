// DROP TABLE against three node doubles holding a table's rows on every
// node: a table created again under the same name starts empty, whichever
// node held the old rows. Rows are placed by hand on chosen nodes, so that
// nodes other than the one owning the table's entry hold some.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/distributed/hand_rows_fixture.hpp"
#include "zdr/api/run_query.hpp"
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
    for (std::size_t i = 0; i < 3; ++i)
        put_rows(i, other, 1000, {row(1, 2.0)});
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

} // namespace

} // namespace test_drop_table_cluster
