// The result column: storage by type code, null cells, ordered and end
// appends, sorting, reordering, filtering, copies.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/internal_check.hpp"
#include "zdr/query_results/column/row_bitmap.hpp"
#include "zdr/query_results/column/storage_copy.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace test_timestamped_column {

namespace {

using namespace zdr::query;

zdr::timespec at(std::int64_t s, std::int64_t ns = 0) { return {s, ns}; }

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

TEST(TimestampedColumn, StorageFollowsTypeCode)
{
    const struct {
        std::int32_t type;
        std::size_t storage;
    } cases[] = {{-1, double_storage},    {0, double_storage},          {1, handle_storage},
                 {2, int64_storage},      {3, timestamp_storage},       {4, int64_storage},
                 {5, handle_storage},     {6, double_array_storage},    {7, int64_array_storage},
                 {8, blob_array_storage}, {9, timestamp_array_storage}, {10, string_array_storage},
                 {12, int64_storage},     {-2, int64_storage}};
    for (const auto& c : cases) {
        timestamped_column column{c.type};
        EXPECT_EQ(column.values.index(), c.storage) << "type " << c.type;
        EXPECT_EQ(column.type, c.type);
        EXPECT_EQ(column.aggregation, no_aggregation);
        EXPECT_TRUE(column.empty());
    }
}

TEST(TimestampedColumn, NullCellGivesEachStorageItsNull)
{
    timestamped_column i{2}, d{0}, h{5}, t{3}, a{10};
    for (auto* c : {&i, &d, &h, &t, &a}) c->append_value_at_end(at(1), value_cell::null());
    EXPECT_EQ(std::get<int64_values>(i.values).values[0], int64_null);
    EXPECT_TRUE(std::isnan(std::get<double_values>(d.values).values[0]));
    const auto& bytes = std::get<buffer_values>(h.values).values[0];
    ASSERT_NE(bytes, nullptr); // the handle is always set
    EXPECT_TRUE(bytes->empty());
    EXPECT_TRUE(zdr::is_null(std::get<timestamp_values>(t.values).values[0]));
    EXPECT_EQ(std::get<string_array_values>(a.values).values[0], nullptr);
}

TEST(TimestampedColumn, CellsAreCopiedIn)
{
    timestamped_column strings{5};
    std::string text = "abc";
    strings.append_value_at_end(at(1), value_cell::of_bytes(text.data(), text.size()));
    text[0] = 'X';
    const auto& b = *std::get<buffer_values>(strings.values).values[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), b.size()), "abc");

    // String arrays keep their own bytes: the source may go away.
    timestamped_column arrays{10};
    {
        std::string one = "one", two = "two";
        const zdr_string_t views[] = {{one.data(), one.size()}, {nullptr, 0}, {two.data(), two.size()}};
        arrays.append_value_at_end(at(1), value_cell::of_array(10, views, 3));
        one = "XXX";
    }
    const auto& arr = *std::get<string_array_values>(arrays.values).values[0];
    ASSERT_EQ(arr.size(), 3u);
    EXPECT_EQ(std::string(arr[0].data, arr[0].length), "one");
    EXPECT_EQ(arr[1].data, nullptr);
    EXPECT_EQ(std::string(arr[2].data, arr[2].length), "two");

    timestamped_column doubles{6};
    const double xs[] = {1.5, 2.5};
    doubles.append_value_at_end(at(1), value_cell::of_array(6, xs, 2));
    doubles.append_value_at_end(at(2), value_cell::of_array(6, xs, 0)); // an empty array is a value
    EXPECT_EQ(*std::get<double_array_values>(doubles.values).values[0], (column_vector<double>{1.5, 2.5}));
    ASSERT_NE(std::get<double_array_values>(doubles.values).values[1], nullptr);
    EXPECT_TRUE(std::get<double_array_values>(doubles.values).values[1]->empty());
}

TEST(TimestampedColumn, OrderedInsertionAfterEqualTimestamps)
{
    timestamped_column ordered{2}, at_end{2};
    const std::int64_t secs[] = {5, 3, 5, 1};
    for (std::int64_t i = 0; i < 4; ++i) {
        ordered.insert_value_ordered(at(secs[i]), value_cell::of_int64(i));
        at_end.append_value(at(secs[i]), value_cell::of_int64(i), 0);
    }
    EXPECT_EQ(seconds_of(ordered), (std::vector<std::int64_t>{1, 3, 5, 5}));
    EXPECT_EQ(std::get<int64_values>(ordered.values).values, (column_vector<std::int64_t>{3, 1, 0, 2}));
    EXPECT_EQ(seconds_of(at_end), (std::vector<std::int64_t>{5, 3, 5, 1}));

    ordered.append_value(zdr::null_timespec, value_cell::of_int64(9), 1);
    EXPECT_TRUE(zdr::is_null(std::get<int64_values>(ordered.values).timestamps[0]));
}

TEST(TimestampedColumn, ReserveNeverShrinks)
{
    timestamped_column c{0};
    c.reserve(10);
    const auto& store = std::get<double_values>(c.values);
    EXPECT_EQ(store.timestamps.capacity(), 10u);
    EXPECT_EQ(store.values.capacity(), 10u);
    c.reserve(0);
    c.reserve(4);
    EXPECT_EQ(store.timestamps.capacity(), 10u);
    c.append_value_at_end(at(1), value_cell::of_double(1.0));
    c.clear();
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(store.timestamps.capacity(), 10u);
}

TEST(TimestampedColumn, SortIsStableAndPutsNullFirst)
{
    timestamped_column c{2};
    const zdr::timespec ts[] = {at(3, 5), at(1), at(3, 1), zdr::null_timespec, at(1), at(-1, 999)};
    for (std::int64_t i = 0; i < 6; ++i) c.append_value_at_end(ts[i], value_cell::of_int64(i));
    c.sort_by_timestamp();
    const auto& store = std::get<int64_values>(c.values);
    EXPECT_EQ(store.values, (column_vector<std::int64_t>{3, 5, 1, 4, 2, 0}));

    // An ordered column keeps its vectors as they are.
    const auto* data = store.values.data();
    c.sort_by_timestamp();
    EXPECT_EQ(store.values.data(), data);
}

TEST(TimestampedColumn, PermuteMovesRowIToPositionI)
{
    timestamped_column c{5};
    for (const char* s : {"a", "b", "c"}) c.append_value_at_end(at(s[0]), value_cell::of_bytes(s, 1));
    const auto b_buffer = std::get<buffer_values>(c.values).values[1];
    const std::uint64_t positions[] = {2, 0, 1};
    c.permute_rows(positions);
    const auto& store = std::get<buffer_values>(c.values);
    EXPECT_EQ(seconds_of(c), (std::vector<std::int64_t>{'b', 'c', 'a'}));
    EXPECT_EQ(store.values[0], b_buffer); // shared, not copied

    const std::uint64_t bad[] = {0, 1, 3};
    ::zdr::test::expect_internal_check([&] { c.permute_rows(bad); }, "permute_rows: position beyond the rows");
    const std::uint64_t short_list[] = {0};
    ::zdr::test::expect_internal_check([&] { c.permute_rows(short_list); },
                                       "permute_rows: one position per row expected");
    EXPECT_EQ(seconds_of(c), (std::vector<std::int64_t>{'b', 'c', 'a'}));
}

TEST(TimestampedColumn, FilterKeepsSelectedRows)
{
    auto make = [] {
        timestamped_column c{3};
        for (std::int64_t i = 0; i < 70; ++i) c.append_value_at_end(at(i), value_cell::of_timestamp(at(i * 10)));
        return c;
    };
    {
        auto c = make();
        c.filter_rows(row_bitmap{70});
        EXPECT_TRUE(c.empty());
    }
    {
        auto c = make();
        row_bitmap all{70};
        all.set_all();
        c.filter_rows(all);
        EXPECT_EQ(c.size(), 70u);
    }
    {
        auto c = make();
        row_bitmap some{70};
        some.set(1);
        some.set(64);
        some.set(69);
        c.filter_rows(some);
        EXPECT_EQ(seconds_of(c), (std::vector<std::int64_t>{1, 64, 69}));
        EXPECT_EQ(std::get<timestamp_values>(c.values).values[1], at(640));
    }
    {
        auto c = make();
        row_bitmap beyond{80};
        beyond.set(2);
        beyond.set(75);
        ::zdr::test::expect_internal_check([&] { c.filter_rows(beyond); }, "filter_rows: selected row beyond the rows");
        EXPECT_EQ(c.size(), 70u);
    }
}

TEST(TimestampedColumn, CopySharesBuffers)
{
    timestamped_column c{1, 9};
    c.append_value_at_end(at(1), value_cell::of_bytes("xy", 2, 1));
    const timestamped_column copy = c;
    EXPECT_EQ(copy.type, 1);
    EXPECT_EQ(copy.aggregation, 9);
    EXPECT_EQ(std::get<buffer_values>(copy.values).values[0], std::get<buffer_values>(c.values).values[0]);
}

TEST(RowBitmap, FindNextAndCombine)
{
    row_bitmap b{130};
    EXPECT_EQ(row_bitmap_find_next(b, 0), -1);
    b.set(0);
    b.set(127);
    b.set(129);
    EXPECT_EQ(row_bitmap_find_next(b, 0), 0);
    EXPECT_EQ(row_bitmap_find_next(b, 1), 127);
    EXPECT_EQ(row_bitmap_find_next(b, 128), 129);
    EXPECT_EQ(row_bitmap_find_next(b, 130), -1);

    row_bitmap other{130};
    other.set(127);
    other.set(5);
    row_bitmap both = b;
    row_bitmap_and(both, other);
    EXPECT_EQ(both.count(), 1u);
    EXPECT_TRUE(both.test(127));
    row_bitmap either = b;
    row_bitmap_or(either, other);
    EXPECT_EQ(either.count(), 4u);

    row_bitmap shorter{64};
    ::zdr::test::expect_internal_check([&] { row_bitmap_and(b, shorter); },
                                       "row bitmap: right operand has fewer words than the left");
    EXPECT_EQ(b.count(), 3u);
}

} // namespace

namespace {

TEST(StorageCopy, ValuesDuplicatedBuffersShared)
{
    using namespace zdr::query;
    timestamped_column strings{5};
    strings.append_value_at_end({1, 0}, value_cell::of_bytes("ab", 2));
    buffer_values copy;
    copy_timestamped_object_values(copy, std::get<buffer_values>(strings.values));
    EXPECT_EQ(copy.values.at(0), std::get<buffer_values>(strings.values).values.at(0));

    timestamped_column ints{2};
    ints.append_value_at_end({1, 0}, value_cell::of_int64(3));
    int64_values numbers;
    copy_timestamped_int_values(numbers, std::get<int64_values>(ints.values));
    EXPECT_EQ(numbers.values, std::get<int64_values>(ints.values).values);
}

} // namespace

} // namespace test_timestamped_column
