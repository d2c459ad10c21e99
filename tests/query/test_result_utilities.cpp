// Special column names and the time range of a list of points.
#include <gtest/gtest.h>

#include "zdr/query/result_utilities.hpp"

namespace test_result_utilities {

namespace {

using namespace zdr::query;

TEST(ResultUtilities, SpecialReferences)
{
    EXPECT_EQ(table_column_reference().column_name, "$table");
    EXPECT_TRUE(table_column_reference().table_name.empty());
    EXPECT_TRUE(timestamp_column_reference().path.empty());
    EXPECT_EQ(server_version_column_reference().column_name, "$server_version");
    // Comparing addresses shows that repeated calls refer to one object and don't build a new one
    // each time.
    EXPECT_EQ(&rowid_column_reference(), &rowid_column_reference());
}

TEST(ResultUtilities, TimeRangeOfPoints)
{
    const auto r = time_range_of(std::vector<zdr::timespec>{{10, 0}, {20, 0}, {30, 0}});
    EXPECT_EQ(r.begin, (zdr::timespec{10, 0}));
    // The end is exclusive: one nanosecond past the last point, so that the point itself lies in
    // the range.
    EXPECT_EQ(r.end, (zdr::timespec{30, 1}));
    const auto one = time_range_of(std::vector<zdr::timespec>{{5, 999'999'999}});
    // The added nanosecond carries over into the seconds: 5 s and 999,999,999 ns become {6, 0}.
    EXPECT_EQ(one.end, (zdr::timespec{6, 0}));
    const auto none = time_range_of(std::vector<zdr::timespec>{});
    EXPECT_EQ(none.begin, (zdr::timespec{0, 0}));
    EXPECT_EQ(none.end, (zdr::timespec{0, 0}));
    const zdr_time_range_t given{{1, 0}, {2, 0}};
    // A range passed in directly keeps its end: {2, 0} does not become {2, 1}.
    EXPECT_EQ(time_range_of(given).end, (zdr::timespec{2, 0}));
}

} // namespace

} // namespace test_result_utilities
