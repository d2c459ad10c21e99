// LOOKBACK values and cluster-side column aggregates through the query port
// of a handle connected to three node doubles; rows placed on the nodes by
// hand, expected values written out from them.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/distributed/hand_rows_fixture.hpp"
#include "zdr/query/aggregate_reads.hpp"
#include "zdr/query/lookback_reads.hpp"

namespace test_lookback {

namespace {

using namespace zdr::query;
namespace node = zdr::test::node;
using node_table = node::table;
using zdr::kernel::column_type;

class Lookback : public zdr::test::tables::hand_rows {
protected:
    // `name`: price DOUBLE, venue STRING.
    node_table create(const std::string& name)
    {
        return hand_rows::create(name, {{"price", column_type::double_}, {"venue", column_type::string}});
    }

    static node::table_row row(std::int64_t s, double price) { return row_at(s, 0, {price, std::string{"x"}}); }
};

TEST_F(Lookback, LastValuesBeforeEachRange)
{
    const node_table t = create("lb");
    // Window of the range [100 s, 200 s) with a LOOKBACK of 10 s: [90, 100).
    put_rows(0, t, 90000, {row(91, 1.0), row(95, 2.0)}); // last: 2.0
    put_rows(1, t, 99000, {row(99, 3.0)});               // last: 3.0
    put_rows(2, t, 80000, {row(80, 4.0)});               // outside the window
    put_rows(2, t, 100000, {row(100, 5.0)});             // inside the range, not before it

    lookback_request request;
    request.duration.exact = {10, 0};
    request.ranges = {{{100, 0}, {200, 0}}};
    lookback_table lt;
    lt.table = zdr::make_named_id("lb");
    lt.columns = columns_of("lb");
    lt.used = {identifier{"price"}, identifier{"price"}};
    request.tables.push_back(lt);

    client_cluster_operations port{*h};
    lookback_values values;
    ASSERT_EQ(port.resolve_lookback(request, values), zdr_e_ok);
    ASSERT_EQ(values.tables.size(), 1u);
    const auto& columns = values.tables.at("lb");
    ASSERT_EQ(columns.size(), 1u); // price asked once
    EXPECT_EQ(columns[0].first, (aggregated_column_key{zdr::aggregation_type::last, identifier{"price"}}));
    std::vector<double> got;
    for (const auto& p : columns[0].second) got.push_back(std::get<zdr::aggregation::alt::double_point>(p).value);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<double>{2.0, 3.0}));

    // A zero duration asks nothing.
    lookback_values none;
    request.duration = {};
    ASSERT_EQ(port.resolve_lookback(request, none), zdr_e_ok);
    EXPECT_TRUE(none.tables.empty());
}

// Tables are asked in order in each node's batch: a node that holds
// nothing of the first answers "not found" for it, and its answer for the
// second still counts.
TEST_F(Lookback, ATableANodeDoesNotHoldSkipsOnlyItsReply)
{
    const node_table a = create("lb_a");
    const node_table b = create("lb_b");
    put_rows(0, a, 95000, {row(95, 1.0)});
    put_rows(1, b, 96000, {row(96, 2.0)});
    put_rows(2, b, 97000, {row(97, 3.0)});

    lookback_request request;
    request.duration.exact = {10, 0};
    request.ranges = {{{100, 0}, {200, 0}}};
    for (const char* name : {"lb_a", "lb_b"}) {
        lookback_table lt;
        lt.table = zdr::make_named_id(name);
        lt.columns = columns_of(name);
        lt.used = {identifier{"price"}};
        request.tables.push_back(lt);
    }
    client_cluster_operations port{*h};
    lookback_values values;
    ASSERT_EQ(port.resolve_lookback(request, values), zdr_e_ok);
    const auto prices = [&](const char* table) {
        std::vector<double> got;
        for (const auto& p : values.tables.at(table).at(0).second)
            got.push_back(std::get<zdr::aggregation::alt::double_point>(p).value);
        std::sort(got.begin(), got.end());
        return got;
    };
    EXPECT_EQ(prices("lb_a"), (std::vector<double>{1.0}));
    EXPECT_EQ(prices("lb_b"), (std::vector<double>{2.0, 3.0}));
}

TEST_F(Lookback, ColumnAggregatesMergeEveryNode)
{
    const node_table t = create("agg");
    put_rows(0, t, 1000, {row(1, 5.0), row(1, 7.0)});
    put_rows(1, t, 2000, {row(2, 1.5)});
    put_rows(2, t, 9000, {row(9, 100.0)}); // outside the item's range

    client_cluster_operations port{*h};
    column_aggregates request;
    request.table = zdr::make_named_id("agg");
    request.column = "price";
    request.expected_type = 0;
    request.items = {{{0, 0}, {5, 0}, zdr::aggregation_type::count}, {{0, 0}, {5, 0}, zdr::aggregation_type::sum}};
    ASSERT_EQ(port.fetch_column_aggregates(request), zdr_e_ok);
    ASSERT_EQ(request.results.size(), 2u);
    EXPECT_EQ(std::get<zdr::aggregation::alt::count>(request.results[0]).count, 3);
    EXPECT_EQ(std::get<zdr::aggregation::alt::count_double>(request.results[1]).value, 13.5);

    // Refused before anything is sent.
    struct refused {
        const char* what;
        std::string column;
        std::int8_t expected;
        zdr::aggregation_type kind;
        zdr_error_t code;
    };
    const refused cases[] = {
        {"expected type 6", "price", 6, zdr::aggregation_type::count, zdr_e_internal_local},
        {"no such column", "nope", 0, zdr::aggregation_type::count, zdr_e_column_not_found},
        {"an int64 expected of a double", "price", 2, zdr::aggregation_type::count, zdr_e_incompatible_type},
        {"a blob accepted for a string", "venue", 1, zdr::aggregation_type::count, zdr_e_ok},
        {"sum of a string", "venue", 4, zdr::aggregation_type::sum, zdr_e_not_implemented},
    };
    for (const refused& c : cases) {
        column_aggregates r;
        r.table = zdr::make_named_id("agg");
        r.column = c.column;
        r.expected_type = c.expected;
        r.items = {{{0, 0}, {5, 0}, c.kind}};
        EXPECT_EQ(port.fetch_column_aggregates(r), c.code) << c.what;
    }
}

} // namespace

} // namespace test_lookback
