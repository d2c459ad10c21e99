// The table-range estimate through the query port of a handle connected to
// three node doubles.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/distributed/hand_rows_fixture.hpp"

namespace test_table_range_estimate {

namespace {

using namespace zdr::query;
namespace node = zdr::test::node;
using node_table = node::table;
using zdr::kernel::column_type;

class TableRangeEstimate : public zdr::test::tables::hand_rows {
protected:
    // `name`: price DOUBLE.
    node_table create(const std::string& name) { return hand_rows::create(name, {{"price", column_type::double_}}); }

    static node::table_row row(std::int64_t s, std::int64_t ns) { return row_at(s, ns, {1.0}); }

    std::uint64_t requests_handled()
    {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < ring->size(); ++i) n += core(i).requests_handled();
        return n;
    }
};

TEST_F(TableRangeEstimate, PseudoTablesAloneAskNothingAndKeepTheMap)
{
    client_cluster_operations port{*h};
    table_range_map ranges;
    ranges["kept"].shard_starts = {1, 2};
    const std::vector<listed_table> tables = {{zdr::make_named_id("$as_tables"), std::nullopt},
                                              {zdr::make_named_id("$multitables"), std::nullopt}};
    const std::uint64_t before = requests_handled();
    ASSERT_EQ(port.estimate_tables_range(tables, ranges), zdr_e_ok);
    EXPECT_EQ(requests_handled(), before);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges["kept"].shard_starts, (std::vector<std::int64_t>{1, 2}));

    // No table at all: the same.
    ASSERT_EQ(port.estimate_tables_range({}, ranges), zdr_e_ok);
    EXPECT_EQ(ranges.size(), 1u);
}

// Rows placed on the nodes by hand: table a holds rows on all three nodes
// (one shard before 1970), table b none.
TEST_F(TableRangeEstimate, SpansAndShardsOfEveryNode)
{
    const node_table a = create("est_a");
    create("est_b");
    put_rows(0, a, 10000, {row(10, 0), row(10, 500'000'000)});
    put_rows(1, a, 5000, {row(5, 200'000'000)});
    put_rows(2, a, -2000, {row(-2, 500'000'000)}); // -1.5 s
    put_rows(2, a, 10000, {row(10, 100'000'000)}); // the same shard on another node

    table_column_listing listing;
    listing.tables = {{zdr::make_named_id("est_a"), std::nullopt}, {zdr::make_named_id("est_b"), std::nullopt}};
    client_cluster_operations port{*h};
    ASSERT_EQ(port.list_table_columns(listing), zdr_e_ok);
    table_range_map ranges;
    ranges["stale"] = {};
    ASSERT_EQ(port.estimate_tables_range(listing.tables, ranges), zdr_e_ok);

    ASSERT_EQ(ranges.size(), 2u); // replaced as a whole
    const table_range& ra = ranges.at("est_a");
    // The range select covers [1970, 5000): the row before 1970 adds its
    // shard to the list but not its time to the span.
    EXPECT_EQ(ra.first, (zdr::timespec{5, 200'000'000}));
    EXPECT_EQ(ra.end, (zdr::timespec{10, 500'000'001}));
    EXPECT_EQ(ra.shard_starts, (std::vector<std::int64_t>{-2000, 5000, 10000}));
    const table_range& rb = ranges.at("est_b");
    EXPECT_EQ(rb.first, rb.end);
    EXPECT_TRUE(rb.shard_starts.empty());
}

} // namespace

} // namespace test_table_range_estimate
