// Time points as counts of units since the epoch, exact for every year.
// Expected counts worked out by hand (Python's exact integers agree).
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "zdr/time/epoch_units.hpp"

namespace test_epoch_units {
namespace {

constexpr std::int64_t ns = 1, us = 1'000, s = 1'000'000'000;

TEST(EpochUnits, ExactTruncatedTowardZeroAndNothingPastTheInt64Range)
{
    struct case_ {
        zdr::timespec t;
        std::int64_t unit;
        std::optional<std::int64_t> expected;
    };
    // 3000-01-01T00:00:00.5 is 32,503,680,000.5 s after the epoch: its
    // nanoseconds pass 2^63, its microseconds and seconds do not.
    const case_ cases[] = {
        {{1, 500'000'000}, ns, 1'500'000'000},
        {{-1, 500'000'000}, s, 0}, // -0.5 s
        {{-2, 0}, s, -2},
        {{32'503'680'000, 500'000'000}, ns, std::nullopt},
        {{32'503'680'000, 500'000'000}, us, 32'503'680'000'500'000},
        {{32'503'680'000, 500'000'000}, s, 32'503'680'000},
        // The first and the last nanosecond counts an int64 holds, and one
        // past each.
        {{-9'223'372'037, 145'224'192}, ns, INT64_MIN},
        {{-9'223'372'037, 145'224'191}, ns, std::nullopt},
        {{9'223'372'036, 854'775'807}, ns, INT64_MAX},
        {{9'223'372'036, 854'775'808}, ns, std::nullopt},
        {{INT64_MAX, 999'999'999}, s, INT64_MAX},
        {{INT64_MIN, 0}, s, INT64_MIN},
    };
    for (const case_& c : cases)
        EXPECT_EQ(zdr::time::epoch_units(c.t, c.unit), c.expected)
            << c.t.tv_sec << "," << c.t.tv_nsec << " / " << c.unit;
}

} // namespace
} // namespace test_epoch_units
