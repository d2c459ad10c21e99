#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/client/push/sorted_batch.hpp"

namespace {

using zdr::client::sort_batch_by_timestamp;

TEST(sorted_batch, stable_order_every_column_follows)
{
    std::vector<zdr_timespec_t> ts{{3, 0}, {1, 0}, {2, 0}, {1, 0}};
    std::vector<double> d{3.0, 1.0, 2.0, 1.5};
    std::vector<std::int64_t> n{3, 1, 2, 11};
    std::vector<zdr_string_t> s{{"c", 1}, {"a", 1}, {"b", 1}, {"a2", 2}};
    std::vector<zdr_blob_t> b{{"C", 1}, {"A", 1}, {"B", 1}, {"A2", 2}};
    std::vector<zdr_timespec_t> tcol{{30, 0}, {10, 0}, {20, 0}, {11, 0}};
    std::vector<zdr_exp_batch_push_column_t> cols{{"d", zdr_column_type_double, d.data()},
                                                  {"n", zdr_column_type_int64, n.data()},
                                                  {"s", zdr_column_type_string, s.data()},
                                                  {"b", zdr_column_type_blob, b.data()},
                                                  {"t", zdr_column_type_timestamp, tcol.data()}};
    zdr_exp_batch_push_table_t in_order{};
    in_order.name = "first";
    in_order.data = {2, 0, ts.data() + 1, nullptr}; // rows (1,0), (2,0)
    zdr_exp_batch_push_table_t shuffled{};
    shuffled.name = "second";
    shuffled.data = {4, cols.size(), ts.data(), cols.data()};
    std::vector<zdr_exp_batch_push_table_t> tables{in_order, shuffled, in_order};
    tables[2].name = "third";

    auto copy = sort_batch_by_timestamp(tables);
    ASSERT_TRUE(copy.has_value());
    const auto out = copy->tables();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].data.timestamps, tables[0].data.timestamps);
    EXPECT_EQ(out[2].data.timestamps, tables[2].data.timestamps);
    EXPECT_STREQ(out[2].name, "third");
    const auto& t = out[1];
    EXPECT_NE(t.data.columns, cols.data());
    std::vector<zdr_timespec_t> got_ts(t.data.timestamps, t.data.timestamps + 4);
    EXPECT_EQ(got_ts, (std::vector<zdr_timespec_t>{{1, 0}, {1, 0}, {2, 0}, {3, 0}}));
    auto col = [&](int i) { return t.data.columns[i].data; };
    EXPECT_EQ(std::vector<double>(static_cast<const double*>(col(0)), static_cast<const double*>(col(0)) + 4),
              (std::vector<double>{1.0, 1.5, 2.0, 3.0}));
    EXPECT_EQ(std::vector<std::int64_t>(static_cast<const std::int64_t*>(col(1)),
                                        static_cast<const std::int64_t*>(col(1)) + 4),
              (std::vector<std::int64_t>{1, 11, 2, 3}));
    const auto* strings = static_cast<const zdr_string_t*>(col(2));
    EXPECT_EQ(std::string(strings[1].data, strings[1].length), "a2");
    EXPECT_EQ(strings[1].data, s[3].data) << "string bytes are not copied";
    const auto* blobs = static_cast<const zdr_blob_t*>(col(3));
    EXPECT_EQ(std::string(static_cast<const char*>(blobs[3].content), blobs[3].content_length), "C");
    const auto* times = static_cast<const zdr_timespec_t*>(col(4));
    EXPECT_EQ(times[1].tv_sec, 11);
    // The caller's arrays are untouched.
    EXPECT_EQ(ts[0].tv_sec, 3);
    EXPECT_EQ(d[0], 3.0);
}

TEST(sorted_batch, batches_in_order_are_not_copied)
{
    std::vector<zdr_timespec_t> equal{{5, 5}, {5, 5}, {5, 5}};
    zdr_exp_batch_push_table_t t{};
    t.name = "t";
    t.data = {3, 0, equal.data(), nullptr};
    EXPECT_FALSE(sort_batch_by_timestamp(std::span{&t, 1}));
    t.data.timestamps = nullptr; // rows without timestamps count as in order
    EXPECT_FALSE(sort_batch_by_timestamp(std::span{&t, 1}));
    std::vector<zdr_timespec_t> nanos{{5, 10}, {5, 9}};
    t.data = {2, 0, nanos.data(), nullptr};
    EXPECT_TRUE(sort_batch_by_timestamp(std::span{&t, 1}));
}

} // namespace
