// Row times shared between columns: a copy shares the rows, and a change
// made through any holder reaches that holder alone.
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query_results/column/timestamped_column.hpp"

namespace test_row_times {
namespace {

using zdr::query::row_times;
using zdr::query::timestamped_column;
using zdr::query::value_cell;

row_times times_of(std::vector<std::int64_t> seconds)
{
    row_times t;
    for (const std::int64_t s : seconds) t.push_back({s, 0});
    return t;
}

std::vector<std::int64_t> seconds_of(const row_times& t)
{
    std::vector<std::int64_t> out;
    for (const zdr::timespec& x : t) out.push_back(x.tv_sec);
    return out;
}

TEST(RowTimes, CopiesShareUntilOneChanges)
{
    struct change {
        const char* what;
        void (*apply)(row_times&);
        std::vector<std::int64_t> changed; // the changed holder's rows after it
    };
    const change changes[] = {
        {"push_back",
         [](row_times& t) {
             t.push_back({9, 0});
         },
         {1, 2, 3, 9}},
        {"operator[]",
         [](row_times& t) {
             t[1] = {7, 0};
         },
         {1, 7, 3}},
        {"insert at begin() + 1",
         [](row_times& t) {
             t.insert(t.begin() + 1, {5, 0});
         },
         {1, 5, 2, 3}},
        {"insert at a place taken while shared",
         [](row_times& t) {
             t.insert(std::as_const(t).begin() + 2, {6, 0});
         },
         {1, 2, 6, 3}},
        {"data()",
         [](row_times& t) {
             t.data()[0] = {8, 0};
         },
         {8, 2, 3}},
        {"resize", [](row_times& t) { t.resize(1); }, {1}},
        {"clear", [](row_times& t) { t.clear(); }, {}},
        {"assign from its own rows", [](row_times& t) { t.assign(t.begin() + 1, t.end()); }, {2, 3}},
        {"swap",
         [](row_times& t) {
             row_times other = times_of({4});
             t.swap(other);
         },
         {4}},
    };
    for (const change& c : changes) {
        const row_times original = times_of({1, 2, 3});
        row_times copy = original;
        EXPECT_TRUE(copy.shares_with(original)) << c.what;
        c.apply(copy);
        EXPECT_EQ(seconds_of(copy), c.changed) << c.what;
        EXPECT_EQ(seconds_of(original), (std::vector<std::int64_t>{1, 2, 3})) << c.what;
    }
}

TEST(RowTimes, ReadingThroughConstNeverCopies)
{
    row_times a = times_of({1, 2});
    const row_times b = a;
    const row_times& view = a;
    EXPECT_EQ(view[1].tv_sec, 2);
    EXPECT_EQ(view.front().tv_sec, 1);
    EXPECT_EQ(b.at(1).tv_sec, 2);
    EXPECT_EQ(view.end() - view.begin(), 2);
    EXPECT_TRUE(a.shares_with(b));
    EXPECT_EQ(a, b);
    EXPECT_THROW((void)b.at(2), std::out_of_range);
}

TEST(RowTimes, EmptyTimesReadAsNoRows)
{
    const row_times none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.begin(), none.end());
    EXPECT_EQ(static_cast<const zdr::query::column_vector<zdr::timespec>&>(none).size(), 0u);
    row_times moved = times_of({1});
    row_times target = std::move(moved);
    EXPECT_EQ(seconds_of(target), (std::vector<std::int64_t>{1}));
}

// Columns copied from one another share their times; sorting, filtering or
// adding rows to one leaves the other as it was.
TEST(RowTimes, ColumnCopiesKeepTheirOwnRows)
{
    timestamped_column a{zdr::query::result_type::int64};
    for (const std::int64_t s : {3, 1, 2}) a.append_value_at_end({s, 0}, value_cell::of_int64(s * 10));
    timestamped_column b = a;
    b.sort_by_timestamp();
    a.insert_value_ordered({0, 0}, value_cell::of_int64(0));
    const auto& sa = std::get<zdr::query::int64_values>(a.values);
    const auto& sb = std::get<zdr::query::int64_values>(b.values);
    EXPECT_EQ(seconds_of(sa.timestamps), (std::vector<std::int64_t>{0, 3, 1, 2}));
    EXPECT_EQ(seconds_of(sb.timestamps), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(sb.values[0], 10);
}

} // namespace
} // namespace test_row_times
