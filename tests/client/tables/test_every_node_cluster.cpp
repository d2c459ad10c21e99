// Condition-carrying table requests sent to every node of three node doubles:
// what each node does to the rows it holds and what the entry counts of the
// replies add up to.
#include <optional>
#include <string>
#include <vector>

#include "tests/client/tables/bytes.hpp"
#include "tests/client/tables/cluster_fixture.hpp"
#include "zdr/query/distributed/condition_requests.hpp"
#include "zdr/query/distributed/read_consumers.hpp"
#include "zdr/query/expression/factories.hpp"

namespace {

using namespace zdr::client;
using zdr::query::add_update_requests;
using zdr::query::build_erase_where_keys_request;
using zdr::query::build_erase_where_request;
using zdr::query::consume_entry_counts;
using zdr::query::entry_count_state;
using zdr::query::touched_entries;
using zdr::query::update_assignment;
using namespace zdr::test::tables;
namespace node = zdr::test::node;
namespace q = zdr::query;
using q::conditional_expression;

struct entry_count_policy {
    using state_type = entry_count_state;
    static constexpr bool idempotent = false;
    static routing::error_code consume(state_type& s, const routing::carrier_batch&,
                                       const zdr::chord::carrier_replies& replies)
    {
        return consume_entry_counts(s, replies);
    }
};

template <class Op>
conditional_expression binary(conditional_expression l, conditional_expression r)
{
    return conditional_expression{q::make_binary_node(std::move(l), std::move(r), Op{})};
}

const std::string table_name = "trades";

node::table trades()
{
    node::table t;
    t.name = table_name;
    t.columns = {{"price", node::column_type::double_value, 0, ""},
                 {"qty", node::column_type::int64, 1, ""},
                 {"side", node::column_type::string, 2, ""}};
    return t;
}

// Node i holds five rows at seconds 1..5 and one at 500 (outside the
// requests' range): price 10 * k + i, qty k % 3, side "buy", "sell" or null.
node::table_row row_of(std::size_t i, std::int64_t k)
{
    node::table_row row;
    row.seconds = k == 6 ? 500 : k;
    row.cells = {static_cast<double>(10 * k) + static_cast<double>(i), std::int64_t{k % 3},
                 k % 3 == 0 ? node::table_cell{} : node::table_cell{std::string{k % 3 == 1 ? "buy" : "sell"}}};
    return row;
}

class EveryNodeCluster : public three_nodes {
protected:
    void SetUp() override
    {
        three_nodes::SetUp();
        for (std::size_t i = 0; i < 3; ++i) {
            std::vector<node::table_row> rows;
            for (std::int64_t k = 1; k <= 6; ++k) rows.push_back(row_of(i, k));
            put_rows(i, trades(), 0, rows);
        }
    }

    std::vector<node::table_row> rows_of(std::size_t i)
    {
        const auto t = core(i).state<node::table_store>().copy(table_name);
        return t && !t->shards.empty() ? t->shards.begin()->second : std::vector<node::table_row>{};
    }

    // Sends `encoded` to every node and folds the entry counts.
    routing::error_code run(const encoded_request& encoded, entry_count_state& state)
    {
        auto record = std::make_shared<routing::grouping_record>();
        record->ring = h->refresh_ring(false).ring;
        std::uint64_t client_id = 0;
        if (add_to_every_node(*record, encoded, client_id) != zdr_e_ok)
            return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
        if (routing::error_code ec = group_pending_requests(*record); ec.failed()) return ec;
        return zdr::client::run_node_request_batch<entry_count_policy>(*h, record, state);
    }

    const description_column columns[3] = {
        {"price", 0, 0, std::nullopt}, {"qty", 2, 1, std::nullopt}, {"side", 4, 2, std::nullopt}};
    const table_block block{z(table_name), columns, {0, 0, 0}};
    const time_range ranges[1] = {{{0, 0}, {100, 0}}};
    touched_entries touched;
};

TEST_F(EveryNodeCluster, EraseWithConditionRemovesExactlyTheMatchingRows)
{
    // price > 30 OR side IS NULL
    const conditional_expression where = binary<q::or_>(
        binary<q::greater>(q::identifier{"price"}, 30.0),
        conditional_expression{q::make_unary_node(conditional_expression{q::identifier{"side"}}, q::is_null{})});
    entry_count_state state;
    state.touched = &touched;
    ASSERT_FALSE(run(build_erase_where_request({block, ranges, where, nullptr}), state).failed());

    std::uint64_t erased = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        std::vector<std::int64_t> expected; // the seconds of the rows left
        for (std::int64_t k = 1; k <= 6; ++k) {
            const bool matches = 10 * k + static_cast<std::int64_t>(i) > 30 || k % 3 == 0;
            if (k == 6 || !matches)
                expected.push_back(row_of(i, k).seconds);
            else
                ++erased;
        }
        std::vector<std::int64_t> left;
        for (const auto& row : rows_of(i)) left.push_back(row.seconds);
        EXPECT_EQ(left, expected) << "node " << i;
    }
    EXPECT_EQ(state.total.load(), erased);
    ASSERT_EQ(touched.entries.size(), 1u);
    EXPECT_EQ(touched.entries.begin()->second, table_name);
}

TEST_F(EveryNodeCluster, UpdateCountsSumAcrossNodes)
{
    // SET qty = 9, side = 'x' WHERE side = 'sell' AND price <= 21
    const conditional_expression where =
        binary<q::and_>(binary<q::equal>(q::identifier{"side"}, std::string{"sell"}),
                        binary<q::less_equal>(q::identifier{"price"}, std::int64_t{21}));
    const update_assignment set[] = {{1, std::int64_t{9}}, {2, std::string{"x"}}};
    auto record = std::make_shared<routing::grouping_record>();
    record->ring = h->refresh_ring(false).ring;
    ASSERT_EQ(add_update_requests(*record, {block, ranges, where, nullptr, set}), zdr_e_ok);
    ASSERT_FALSE(group_pending_requests(*record).failed());
    entry_count_state state;
    state.touched = &touched;
    ASSERT_FALSE(zdr::client::run_node_request_batch<entry_count_policy>(*h, record, state).failed());

    // Only k = 2 has side "sell" and price <= 21 (20, 21, 22 on nodes 0, 1, 2).
    EXPECT_EQ(state.total.load(), 2u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto rows = rows_of(i);
        ASSERT_EQ(rows.size(), 6u);
        const bool changed = i < 2;
        EXPECT_EQ(rows[1].cells[1], node::table_cell{std::int64_t{changed ? 9 : 2}}) << i;
        EXPECT_EQ(rows[1].cells[2], node::table_cell{std::string{changed ? "x" : "sell"}}) << i;
        EXPECT_EQ(rows[4].cells[1], node::table_cell{std::int64_t{2}}) << i; // k = 5: price too high
    }
    EXPECT_EQ(touched.entries.size(), 1u);
}

TEST_F(EveryNodeCluster, OtherTableWideChanges)
{
    {
        // WHERE DUPLICATE on qty among rows with a side: k = 4 repeats k = 1
        // and k = 5 repeats k = 2 on every node.
        const pair_entry keys[] = {{1, "qty"}};
        const conditional_expression where{q::make_unary_node(
            conditional_expression{q::make_unary_node(conditional_expression{q::identifier{"side"}}, q::is_null{})},
            q::not_{})};
        entry_count_state state;
        ASSERT_FALSE(run(build_erase_where_keys_request({block, ranges, keys, where}), state).failed());
        EXPECT_EQ(state.total.load(), 6u);
        EXPECT_EQ(rows_of(0).size(), 4u);
    }
    {
        // Column erase: the side cells that are not null (k = 1, 2 left).
        const std::uint64_t side[] = {2};
        entry_count_state state;
        ASSERT_FALSE(run(build_drop_columns_request({block, side}), state).failed());
        EXPECT_EQ(state.total.load(), 6u);
        for (const auto& row : rows_of(2)) EXPECT_EQ(row.cells[2], node::table_cell{});
    }
    {
        // A condition the nodes do not evaluate fails the operation and
        // leaves the rows alone.
        const conditional_expression where =
            binary<q::equal>(conditional_expression{q::make_unary_node(conditional_expression{q::identifier{"side"}},
                                                                       q::aggregation_op{zdr::aggregation_type::max})},
                             std::int64_t{1});
        entry_count_state state;
        const routing::error_code ec = run(build_erase_where_request({block, ranges, where, nullptr}), state);
        EXPECT_EQ(ec, routing::error_code{zdr::kernel::error::not_implemented}) << ec.message();
        EXPECT_EQ(rows_of(1).size(), 4u);
    }
    {
        // Erasing the whole range leaves the row outside it.
        entry_count_state state;
        ASSERT_FALSE(run(build_erase_request({block, ranges}), state).failed());
        EXPECT_EQ(state.total.load(), 9u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rows_of(i).size(), 1u);
    }
}

} // namespace
