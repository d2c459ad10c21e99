// Merging aggregated columns of several sources, and quantiles of states.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/aggregation/state/qdigest.hpp"
#include "zdr/query_results/operations/aggregated_columns.hpp"
#include "zdr/sys/result_code.hpp"

namespace {

using namespace zdr::query;
namespace agg = zdr::aggregation;

// Merges pairs of small aggregated columns and compares the resulting rows, then takes quantiles
// from single states and from a column's map of states. For the merges, sums builds each input,
// merged runs the operation and rows_of flattens the result into rows that can be compared with
// ==. The quantile tests build their states directly, one for each supported representation used
// here.
constexpr std::uint8_t sum = 9;

// A state that counts one row and holds v twice, as a double and as an int64, so merging the
// totals 30 and 3 gives 33.
agg::partial_result total(std::int64_t v)
{
    return agg::make_partial<agg::alt::count_double_int64>(agg::count_double_int64{1, static_cast<double>(v), v});
}

// An aggregated int64 sum column with one entry per (key, value); value -1
// stands for an empty state.
timestamped_column sums(const std::vector<std::pair<std::int64_t, std::int64_t>>& entries, std::uint8_t kind = sum)
{
    timestamped_column c{2, kind};
    for (const auto& [k, v] : entries) {
        // Any negative value makes an empty state, not just -1, so a real total in these tests has
        // to be zero or more.
        agg::partial_result s = v < 0 ? agg::partial_result{} : total(v);
        c.push_value_indexed(s, {k, 0}, entries.size(), 0);
    }
    return c;
}

struct row {
    std::int64_t key;
    std::int64_t value;
    friend bool operator==(const row&, const row&) = default;
};

std::vector<row> rows_of(const timestamped_column& c)
{
    // Reads the int64 store, where timestamp i belongs to value i; std::get throws if the column
    // has another type. Only the seconds are kept, which suffices because sums sets the
    // nanoseconds to 0.
    std::vector<row> out;
    const auto& store = std::get<int64_values>(c.values);
    for (std::size_t i = 0; i < store.size(); ++i) out.push_back({store.timestamps[i].tv_sec, store.values[i]});
    return out;
}

// Starts from a null pointer, so the merge has to create the result, and checks that it holds as
// many states as rows. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
std::vector<row> merged(const timestamped_column& l, const timestamped_column& r)
{
    std::shared_ptr<timestamped_column> out;
    merge_aggregated_columns(out, l, r);
    EXPECT_EQ(out->states.size(), out->size());
    return rows_of(*out);
}

TEST(MergeAggregatedColumns, KeysInOrderEqualKeysMerged)
{
    EXPECT_EQ(merged(sums({{1, 10}, {3, 30}}), sums({{2, 20}, {3, 3}})), (std::vector<row>{{1, 10}, {2, 20}, {3, 33}}));
    // Two left entries at 1: the first merges, the second follows from the tail.
    EXPECT_EQ(merged(sums({{1, 1}, {1, 2}}), sums({{1, 10}})), (std::vector<row>{{1, 11}, {1, 2}}));
    EXPECT_EQ(merged(sums({{1, 1}, {2, 2}}), sums({})), (std::vector<row>{{1, 1}, {2, 2}}));
}

TEST(MergeAggregatedColumns, EmptyStates)
{
    // At an equal key an empty state yields to the other side's.
    const auto left_empty = merged(sums({{3, -1}}), sums({{3, 7}}));
    EXPECT_EQ(left_empty, (std::vector<row>{{3, 7}}));
    const auto right_empty = merged(sums({{3, 7}}), sums({{3, -1}}));
    EXPECT_EQ(right_empty, (std::vector<row>{{3, 7}}));
    // Empty tail entries are skipped; inside the common range they are kept.
    EXPECT_EQ(merged(sums({{1, 1}, {2, 2}, {5, -1}}), sums({{1, 10}})), (std::vector<row>{{1, 11}, {2, 2}}));
    // Key 1 is empty but lies before the right side's key 3, so it is kept: keys 1, 3 and 4 make
    // three rows.
    EXPECT_EQ(merged(sums({{1, -1}, {4, 4}}), sums({{3, 3}})).size(), 3u);
}

TEST(MergeAggregatedColumns, KeepsTheLeftTypeAndKind)
{
    std::shared_ptr<timestamped_column> out;
    // No rows, and a type and kind that both differ from the left's, so the result shows which
    // side they came from.
    timestamped_column right{0, 4};
    merge_aggregated_columns(out, sums({{1, 1}}), right);
    EXPECT_EQ(out->type, 2);
    EXPECT_EQ(out->aggregation, sum);
}

TEST(Quantiles, PerState)
{
    EXPECT_TRUE(std::isnan(column_op_quantile(0.5, agg::partial_result{})));

    agg::value_counts<std::int64_t> counts{{1, 1}, {2, 1}, {3, 1}, {4, 1}};
    const auto exact = agg::make_partial<agg::alt::counts_int64>(counts);
    // Four values counted once each put the median halfway between 2 and 3.
    EXPECT_EQ(column_op_quantile(0.5, exact), 2.5);

    agg::tdigest_state digest;
    digest.centroids = {{1.0, 1}, {2.0, 1}, {3.0, 1}};
    const auto t = agg::make_partial<agg::alt::tdigest>(digest);
    EXPECT_EQ(column_op_quantile(0.5, t), 2.0);
    EXPECT_EQ(column_op_quantile(1.0, t), 3.0);

    const std::int64_t values[] = {5, 6, 7, 8};
    const auto q = agg::make_partial<agg::alt::qdigest_int64>(agg::make_int64_qdigest(values, 0.01));
    EXPECT_EQ(column_op_quantile(1.0, q), 8.0);
    // A quantile beyond either end acts as that end: 2.0 answers like 1.0, and -1.0 like 0.0.
    EXPECT_EQ(column_op_quantile(2.0, q), 8.0);
    EXPECT_EQ(column_op_quantile(-1.0, q), column_op_quantile(0.0, q));

    // A count and total say nothing about how the values were spread, so asking for a quantile
    // throws instead of returning NaN as the empty state does.
    EXPECT_THROW((void)column_op_quantile(0.5, total(1)), zdr::api_exception);
}

TEST(Quantiles, OneRowPerMapEntry)
{
    timestamped_column c{0, 41};
    agg::value_counts<double> counts{{1.5, 1}};
    // The keys go in as 3, 1, 2 and the rows must come out in key order, with key 1 first. Only
    // the states are filled, so the quantiles cannot come from stored values.
    for (std::int64_t k : {3, 1, 2}) c.states.insert_multi({k, 0}, agg::make_partial<agg::alt::counts_double>(counts));
    std::shared_ptr<timestamped_column> out;
    apply_quantile(out, c, 0.5);
    const auto& store = std::get<double_values>(out->values);
    ASSERT_EQ(store.size(), 3u);
    EXPECT_EQ(store.timestamps[0].tv_sec, 1);
    EXPECT_EQ(store.values[2], 1.5);
    // out still holds the three rows of the call above, so this also shows that the result is
    // replaced, not appended to.
    apply_quantile(out, timestamped_column{0}, 0.5);
    EXPECT_TRUE(out->empty());
}

} // namespace
