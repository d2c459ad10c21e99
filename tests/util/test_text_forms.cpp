/*
 * Pins the conversion helpers to exact results, including negative inputs, a leap day and an
 * instant near the int64 nanosecond limit.
 */
#include <gtest/gtest.h>

#include "zdr/util/text_forms.hpp"

namespace {

TEST(text_forms, timestamps_ordinals_and_milliseconds)
{
    using zdr::time::timestamp_text;
    EXPECT_EQ(timestamp_text({0, 0}), "1970-01-01T00:00:00.000000000");
    EXPECT_EQ(timestamp_text({-1, 0}), "1969-12-31T23:59:59.000000000");
    EXPECT_EQ(timestamp_text({951782400, 0}), "2000-02-29T00:00:00.000000000");
    // Together the two fields make 9223372036854775806 ns, one below the int64 maximum.
    EXPECT_EQ(timestamp_text({9223372036, 854775806}), "2262-04-11T23:47:16.854775806");
    EXPECT_EQ(timestamp_text({1, 5}), "1970-01-01T00:00:01.000000005");

    // The argument is a zero-based index, so 0 reads as 1st.
    const char* ordinals[] = {"1st", "2nd", "3rd", "4th"};
    for (unsigned n = 0; n < 4; ++n) EXPECT_EQ(zdr::text::ordinal(n), ordinals[n]);
    EXPECT_EQ(zdr::text::ordinal(10), "11th");
    EXPECT_EQ(zdr::text::ordinal(20), "21th");
    EXPECT_EQ(zdr::text::ordinal(21), "22th");

    using zdr::time::milliseconds_to_timespec;
    EXPECT_EQ(milliseconds_to_timespec(0), (zdr::timespec{0, 0}));
    EXPECT_EQ(milliseconds_to_timespec(-1), (zdr::timespec{0, -1}));
    EXPECT_EQ(milliseconds_to_timespec(1500), (zdr::timespec{1, 500000000}));
    // Both fields carry the sign: -1500 ms is -1 s and -500000000 ns, not -2 s and +500000000 ns.
    EXPECT_EQ(milliseconds_to_timespec(-1500), (zdr::timespec{-1, -500000000}));
}

} // namespace
