// Rows made from partial aggregation states: the pushes, the map beside the
// rows, filtering with the map, gap filling.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/query_results/column/bucket_start.hpp"
#include "zdr/query_results/column/row_bitmap.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/sys/result_code.hpp"

namespace {

using namespace zdr::query;
namespace agg = zdr::aggregation;

zdr::timespec at(std::int64_t s, std::int64_t ns = 0) { return {s, ns}; }

// The count is separate from the value: the pushes below return it, so a point of value 42 and
// count 3 makes a push return 3.
agg::partial_result point(std::int64_t s, std::int64_t value, std::int64_t count = 1)
{
    return agg::make_partial<agg::alt::int64_point>(agg::data_point<std::int64_t>{at(s), value, count});
}

// Keeps the map's iteration order and its repeated keys, so a comparison with a list checks order
// and duplicates together. Nanoseconds are dropped.
std::vector<std::int64_t> keys_of(const partial_state_map& m)
{
    std::vector<std::int64_t> out;
    for (const auto& [k, v] : m) out.push_back(k.tv_sec);
    return out;
}

// The visit is needed because the type of the value storage depends on the column's type, while
// each storage has timestamps. They are listed in row order, unsorted.
std::vector<std::int64_t> seconds_of(const timestamped_column& c)
{
    std::vector<std::int64_t> out;
    std::visit(
        [&](const auto& store) {
            for (const auto& t : store.timestamps) out.push_back(t.tv_sec);
        },
        c.values);
    return out;
}

TEST(PartialStateMap, OrderedWithEqualKeysInInsertionOrder)
{
    partial_state_map m;
    // Each value is ten times its key plus the map's size before the insertion, which makes equal
    // keys tell their turn: the three 2s come third, fourth and sixth, giving 22, 23 and 25.
    for (std::int64_t k : {3, 1, 2, 2, 9, 2})
        m.insert_multi(at(k), point(k, k * 10 + static_cast<std::int64_t>(m.size())));
    EXPECT_EQ(keys_of(m), (std::vector<std::int64_t>{1, 2, 2, 2, 3, 9}));
    std::vector<std::int64_t> twos;
    for (const auto& [k, v] : m)
        if (k.tv_sec == 2) twos.push_back(std::get<agg::alt::int64_point>(v).value);
    EXPECT_EQ(twos, (std::vector<std::int64_t>{22, 23, 25}));
    // The bound is strict: nothing lies above the largest key 9, so the search for it gives end().
    EXPECT_EQ(m.upper_bound(at(9)), m.end());
    EXPECT_EQ(m.upper_bound(at(0))->first, at(1));

    const partial_state_map copy = m;
    EXPECT_EQ(keys_of(copy), keys_of(m));
    EXPECT_TRUE(partial_state_map{}.empty());
}

TEST(ColumnPushes, ValueCountAndMapEntry)
{
    timestamped_column first{2, 0}; // first
    auto p = point(7, 42, 3);
    // The state's own time is 7 but the key passed is 5, and the map entry must be filed under the
    // key passed.
    EXPECT_EQ(first.push_value_indexed(p, at(5), 4, 0), 3u);
    EXPECT_EQ(std::get<int64_values>(first.values).values.at(0), 42);
    EXPECT_EQ(keys_of(first.states), (std::vector<std::int64_t>{5}));

    // A tdigest column keeps only the state: its row is null whatever the
    // state holds, and the count is still the state's.
    timestamped_column digest{2, 44};
    auto q = point(7, 42, 3);
    EXPECT_EQ(digest.push_value(q, at(1), 0), 3u);
    EXPECT_EQ(std::get<int64_values>(digest.values).values.at(0), int64_null);
}

TEST(ColumnPushes, TimestampOfDefaultAndBucketPushes)
{
    timestamped_column sum{2, 9};
    // This state is built without a time, so its row gets the null timestamp; the point p pushed
    // into the next column brings its second 7.
    auto total = agg::make_partial<agg::alt::count_double_int64>(agg::count_double_int64{1, 5.0, 5});
    sum.push_value_default_timestamp(total, 1, 1);
    auto p = point(7, 1);
    EXPECT_TRUE(zdr::is_null(std::get<int64_values>(sum.values).timestamps.at(0)));

    timestamped_column plain{2};
    plain.push_value_default_timestamp(p, 1, 1);
    EXPECT_EQ(std::get<int64_values>(plain.values).timestamps.at(0), at(7));

    const zdr::time::duration none{};
    zdr::time::duration minute{};
    minute.exact = at(60);
    // The same point goes in three times and its second 7 is still expected from the middle push,
    // so a push must leave the state's timestamp intact. The time 100 is no multiple of the
    // minute, yet it is stored as passed: the caller supplies the bucket start.
    timestamped_column grouped{2};
    grouped.push_value_with_bucket(p, at(100), none, 2, 1, 0);   // further keys: null timestamp
    grouped.push_value_with_bucket(p, at(100), none, 0, 1, 0);   // the state's own
    grouped.push_value_with_bucket(p, at(100), minute, 2, 1, 0); // the bucket's
    const auto& ts = std::get<int64_values>(grouped.values).timestamps;
    EXPECT_TRUE(zdr::is_null(ts.at(0)));
    EXPECT_EQ(ts.at(1), at(7));
    EXPECT_EQ(ts.at(2), at(100));

    // Entries are given in descending time, while rows and map must both come out ascending. The
    // result is the sum of the counts, 2 + 5 = 7.
    std::vector<std::pair<zdr::timespec, agg::partial_result>> entries;
    entries.emplace_back(at(3), point(3, 30, 2));
    entries.emplace_back(at(1), point(1, 10, 5));
    timestamped_column many{2, 1};
    EXPECT_EQ(many.push_values(entries, 0, 1), 7u);
    EXPECT_EQ(seconds_of(many), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(keys_of(many.states), (std::vector<std::int64_t>{1, 3}));
}

TEST(ColumnPushes, FilterTakesTheMapAlong)
{
    timestamped_column c{2, 0};
    for (std::int64_t s = 0; s < 5; ++s) {
        auto p = point(s, s);
        c.push_value_indexed(p, at(s), 5, 0);
    }
    row_bitmap bits{5};
    bits.set(1);
    bits.set(4);
    // Filtering changes the column in place, so a copy is filtered here and the full five rows
    // remain for the empty bitmap below.
    timestamped_column kept = c;
    kept.filter_rows(bits);
    EXPECT_EQ(seconds_of(kept), (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(keys_of(kept.states), (std::vector<std::int64_t>{1, 4}));

    c.filter_rows(row_bitmap{5});
    EXPECT_TRUE(c.empty());
    EXPECT_TRUE(c.states.empty());

    // Clearing keeps the map.
    kept.clear();
    EXPECT_EQ(kept.states.size(), 2u);
}

TEST(GapFilling, TimestampList)
{
    timestamped_column c{2, 0};
    // Rows appended this way get no map entry, and they are out of time order on purpose: filling
    // must sort them and move each value along with its timestamp.
    c.append_value_at_end(at(30), value_cell::of_int64(3));
    c.append_value_at_end(at(10), value_cell::of_int64(1));
    const zdr::timespec list[] = {at(10), at(20), at(30)};
    c.fill_timestamps(list);
    EXPECT_EQ(seconds_of(c), (std::vector<std::int64_t>{10, 20, 30}));
    EXPECT_EQ(std::get<int64_values>(c.values).values, (column_vector<std::int64_t>{1, int64_null, 3}));
    EXPECT_TRUE(c.states.empty()); // it had rows and no map

    // A filled row of this column holds 0 instead of null. The column starts with no rows, and
    // here the added rows do get map entries, unlike the column above.
    timestamped_column counts{4, 8}; // count
    const zdr::timespec two[] = {at(10), at(20)};
    counts.fill_timestamps(two);
    EXPECT_EQ(std::get<int64_values>(counts.values).values, (column_vector<std::int64_t>{0, 0}));
    EXPECT_EQ(keys_of(counts.states), (std::vector<std::int64_t>{10, 20}));

    timestamped_column digest{0, 45};
    digest.fill_timestamps(two);
    // The null of a double column is a NaN, which compares unequal to itself, hence the isnan
    // test.
    EXPECT_TRUE(std::isnan(std::get<double_values>(digest.values).values.at(0)));
}

TEST(GapFilling, Buckets)
{
    zdr::time::duration quarter{};
    quarter.exact = at(15 * 60);
    struct {
        std::int64_t begin, end;
        std::vector<std::int64_t> rows;
    } cases[] = {
        {0, 3600, {0, 900, 1800, 2700}}, // the row at 00:15 is kept, the others added
        {600, 2400, {0, 900, 1800}},     // the range starts inside the 00:00 bucket
        {0, 1800, {0, 900}},             // an end on a bucket start excludes that bucket
    };
    // Buckets are 900 seconds long. For the range 600 to 2400, the begin falls back to bucket 0,
    // and 1800 is the last start below the end, since 2700 is past it.
    for (const auto& k : cases) {
        timestamped_column c{2, 9};
        c.append_value_at_end(at(900), value_cell::of_int64(5));
        const std::pair<zdr::timespec, zdr::timespec> ranges[] = {{at(k.begin), at(k.end)}};
        c.fill_buckets(ranges, quarter, 0);
        EXPECT_EQ(seconds_of(c), k.rows) << k.begin << " " << k.end;
        // Only the added rows get map entries; the appended row at 900 has none, hence one less
        // than the rows. This differs from fill_timestamps above, which left the map empty for a
        // column that had rows and no map.
        EXPECT_EQ(c.states.size(), k.rows.size() - 1);
    }
}

TEST(GapFilling, MonthBucketsStartOnTheFirst)
{
    // Jan 31 2024 + 1 month steps: Feb 29, Mar 31, Apr 30.
    zdr::time::duration month{};
    month.months = 1;
    const std::int64_t jan31 = 1706659200;
    // With origin 0, which is January 1st 1970, month buckets start on the first, so January 31st
    // falls back to January 1st.
    const zdr::timespec start = bucket_start(at(jan31), month, 0);
    EXPECT_EQ(start, at(1704067200)); // 2024-01-01
    timestamped_column c{2, 9};
    const std::pair<zdr::timespec, zdr::timespec> ranges[] = {{at(1704067200), at(1714521600)}}; // to May 1st
    c.fill_buckets(ranges, month, 0);
    // The firsts of January to April 2024: steps of 31, 29 and 31 days, so a month is no fixed
    // number of seconds. May 1st, the end of the range, is excluded.
    EXPECT_EQ(seconds_of(c), (std::vector<std::int64_t>{1704067200, 1706745600, 1709251200, 1711929600}));

    // A duration that mixes days with an exact part is refused with an exception.
    zdr::time::duration both{};
    both.days = 1;
    both.exact = at(1);
    EXPECT_THROW((void)bucket_start(at(5), both, 0), zdr::api_exception);
}

TEST(GapFilling, MonthBucketsKeepTheOriginsDayFromAnyFirstBucket)
{
    // From January 31st 2024, a range that begins on March 15th: its first
    // bucket is February 29th, and the next ones return to the 31st where
    // the month has one (by hand: Mar 31, Apr 30, May 31, Jun 30).
    zdr::time::duration month{};
    month.months = 1;
    // The origin is in nanoseconds, unlike the seconds that at() takes.
    const std::int64_t jan31 = 1706659200'000'000'000;
    timestamped_column c{2, 9};
    c.append_value_at_end(at(1711843200), value_cell::of_int64(-7));                             // a row on March 31st
    const std::pair<zdr::timespec, zdr::timespec> ranges[] = {{at(1710460800), at(1719792000)}}; // to July 1st
    c.fill_buckets(ranges, month, jan31);
    // Each start is counted from the origin, not from the bucket before it: a month after February
    // 29th would be March 29th, which would miss the existing row on March 31st. The first start
    // lies before the range because its bucket contains March 15th.
    EXPECT_EQ(seconds_of(c), (std::vector<std::int64_t>{1709164800, 1711843200, 1714435200, 1717113600, 1719705600}));
    // The row on March 31st coincides with a bucket start, so it keeps its -7 and no second row is
    // added there.
    EXPECT_EQ(std::get<int64_values>(c.values).values,
              (column_vector<std::int64_t>{int64_null, -7, int64_null, int64_null, int64_null}));
}

} // namespace
