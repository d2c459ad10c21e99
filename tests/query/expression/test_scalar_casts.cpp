// The not-equal test of doubles, the EPOCH casts and AT TIME ZONE of single
// timestamps. Expected values are worked out by hand in the comments.
#include <cmath>
#include <limits>

#include <date/tz.h>
#include <gtest/gtest.h>

#include "zdr/query/expression/scalar_casts.hpp"
#include "zdr/sys/result_code.hpp"

namespace test_scalar_casts {

namespace {

using zdr::query::cast_kind;

TEST(ScalarCasts, DoublesNotEqual)
{
    const zdr::query::doubles_not_equal differ;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(differ(nan, 1.0));
    EXPECT_FALSE(differ(nan, nan));
    EXPECT_FALSE(differ(1.0, 1.0));
    EXPECT_FALSE(differ(1.0, 1.0 + std::ldexp(1.0, -52))); // within one epsilon
    EXPECT_TRUE(differ(1.0, 1.0 + std::ldexp(1.0, -51)));
    EXPECT_FALSE(differ(inf, inf));
    EXPECT_TRUE(differ(inf, -inf));
    EXPECT_FALSE(differ(0.0, -0.0));
    EXPECT_FALSE(differ(1e-310, 2e-310)); // both below the smallest normal double
    EXPECT_TRUE(differ(1e-310, -1e-310));
    EXPECT_FALSE(differ(0.0, -1e-310));
}

TEST(ScalarCasts, EpochCastsRoundTowardZero)
{
    const zdr::timespec half_before{-1, 500'000'000}; // -0.5 s
    EXPECT_EQ(zdr::query::timestamp_to_epoch(cast_kind::epoch_ns, half_before), -500'000'000);
    EXPECT_EQ(zdr::query::timestamp_to_epoch(cast_kind::epoch_us, half_before), -500'000);
    EXPECT_EQ(zdr::query::timestamp_to_epoch(cast_kind::epoch_ms, half_before), -500);
    EXPECT_EQ(zdr::query::timestamp_to_epoch(cast_kind::epoch_s, half_before), 0);

    const zdr::timespec almost_two{1, 999'999'999};
    EXPECT_EQ(zdr::query::timestamp_to_epoch(cast_kind::epoch_ms, almost_two), 1'999);
    EXPECT_EQ(zdr::query::timestamp_to_epoch(cast_kind::epoch_s, almost_two), 1);

    // Counts past the int64 range are the int64 null: the null timestamp
    // in every unit, the nanoseconds of 3000-01-01T00:00:00.25
    // (32,503,680,000.25 s after the epoch), whose coarser counts are exact.
    constexpr auto null = std::numeric_limits<std::int64_t>::min();
    for (const auto kind : {cast_kind::epoch_ns, cast_kind::epoch_us, cast_kind::epoch_ms, cast_kind::epoch_s})
        EXPECT_EQ(zdr::query::timestamp_to_epoch(kind, zdr::null_timespec), null);
    const zdr::timespec year_3000{32'503'680'000, 250'000'000};
    EXPECT_EQ(zdr::query::timestamp_to_epoch(cast_kind::epoch_ns, year_3000), null);
    EXPECT_EQ(zdr::query::timestamp_to_epoch(cast_kind::epoch_us, year_3000), 32'503'680'000'250'000);
    EXPECT_EQ(zdr::query::timestamp_to_epoch(cast_kind::epoch_s, year_3000), 32'503'680'000);

    for (const auto kind : {cast_kind::none, static_cast<cast_kind>(5)}) {
        try {
            (void)zdr::query::timestamp_to_epoch(kind, almost_two);
            ADD_FAILURE() << "no error";
        } catch (const zdr::api_exception& e) {
            EXPECT_EQ(e.code(), zdr_e_incompatible_type);
        }
    }
}

TEST(ScalarCasts, AtTimeZone)
{
    const zdr::query::at_time_zone paris{"Europe/Paris", date::locate_zone("Europe/Paris")};
    const zdr::query::at_time_zone utc{"Etc/UTC", date::locate_zone("Etc/UTC")};
    // 2021-01-01T00:00:00Z is second 1609459200 (CET, +1 h); 2021-07-01 is
    // second 1625097600 (CEST, +2 h).
    EXPECT_EQ(zdr::query::timestamp_at_time_zone(paris, {1609459200, 7}), (zdr::timespec{1609462800, 7}));
    EXPECT_EQ(zdr::query::timestamp_at_time_zone(paris, {1625097600, 0}), (zdr::timespec{1625104800, 0}));
    EXPECT_EQ(zdr::query::timestamp_at_time_zone(utc, {1625097600, 5}), (zdr::timespec{1625097600, 5}));
    EXPECT_EQ(zdr::query::timestamp_at_time_zone(paris, zdr::null_timespec), zdr::null_timespec);
}

} // namespace

} // namespace test_scalar_casts
