/*
 * Checks the text side of snapshots: how a product and a time become an entry key, how a key is
 * read back into a time, and the calendar arithmetic under both. Fixed examples pin the exact
 * spelling, then random times and day counts go through writing and reading and must come back
 * unchanged. The zero time doubles as the answer for a key that cannot be read, so failure cases
 * compare against {0, 0}.
 */
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "zdr/finance/civil.hpp"
#include "zdr/finance/crypto/coinbase/names.hpp"
#include "zdr/finance/crypto/coinbase/snapshot.hpp"

namespace zdr::finance::coinbase {
namespace {

// 2024-01-02T03:04:05Z
constexpr std::int64_t jan2 = 1704164645;

TEST(SnapshotNames, KeyOfEpochPlusFiveNanoseconds)
{
    const std::string key = snapshot_key("BTC-USD", {0, 5});
    EXPECT_EQ(key, "coinbase/btc_usd_orders/snap_1970_01_01t00_00_00z.000000005");
    EXPECT_EQ(snapshot_time_from_key(key), (zdr::timespec{0, 5}));
}

TEST(SnapshotNames, KeyFormat)
{
    EXPECT_EQ(snapshot_key("BTC-USD", {jan2, 7}), "coinbase/btc_usd_orders/snap_2024_01_02t03_04_05z.000000007");
    // A product already in lower case gives the same style of key, and the nanoseconds fill all
    // nine digits.
    EXPECT_EQ(snapshot_key("eth-eur", {jan2, 999999999}),
              "coinbase/eth_eur_orders/snap_2024_01_02t03_04_05z.999999999");
    EXPECT_EQ(snapshot_time_text("2024-01-02T03:04:05Z"), "2024_01_02t03_04_05z");
    EXPECT_EQ(snapshot_day_prefix("BTC-USD", 2024, 1, 2), "coinbase/btc_usd_orders/snap_2024_01_02");
    EXPECT_EQ(snapshot_month_prefix("BTC-USD", 2024, 11), "coinbase/btc_usd_orders/snap_2024_11");
    EXPECT_EQ(iso_seconds_text(jan2), "2024-01-02T03:04:05Z");
    // One second before the epoch must fall in the previous day; division rounding toward zero
    // would put it in 1970.
    EXPECT_EQ(iso_seconds_text(-1), "1969-12-31T23:59:59Z");
    EXPECT_EQ(iso_seconds_text(951782400), "2000-02-29T00:00:00Z");
}

TEST(SnapshotNames, TimeFromKeyForms)
{
    struct row {
        const char* name;
        zdr::timespec t;
    };
    const row rows[] = {
        {"coinbase/btc_usd_orders/snap_2024-01-02T03:04:05Z.000000000", {jan2, 0}},
        {"coinbase/btc_usd_orders/snap_2024_01_02t03_04_05z.000000000", {jan2, 0}},
        {"coinbase/btc_usd_orders/snap_2024_1_2t3_4_5z.7", {jan2, 7}},
        {"x/snap_2024_01_02t03_04_05z.000000123", {jan2, 123}},
        // a product whose key begins with "snap"
        {"coinbase/snap_usd_orders/snap_2024_01_02t03_04_05z.000000000", {jan2, 0}},
        // not a snapshot time: the zero time
        {"coinbase/btc_usd_orders/2024_01_02t03_04_05z.000000000", {0, 0}},
        {"coinbase/btc_usd_orders/snap_latest", {0, 0}},
        {"coinbase/btc_usd_orders/snap_24_01_02t03_04_05z.0", {0, 0}},
        {"coinbase/btc_usd_orders/snap_2024_01_02t03_04_05z", {0, 0}},
        {"coinbase/btc_usd_orders/snap_2024_01_02t03_04_05z.", {0, 0}},
        {"coinbase/btc_usd_orders/snap_2024_13_02t03_04_05z.0", {0, 0}},
        {"coinbase/btc_usd_orders/snap_2023_02_29t03_04_05z.0", {0, 0}},
        {"coinbase/btc_usd_orders/snap_2024_01_02t24_04_05z.0", {0, 0}},
        {"", {0, 0}},
    };
    for (const auto& r : rows) EXPECT_EQ(snapshot_time_from_key(r.name), r.t) << r.name;
}

TEST(SnapshotNames, RoundTripOfRandomTimes)
{
    // The fixed seed makes each run draw the same times, so a failing key can be reproduced.
    std::mt19937_64 rng(7);
    // 0001-01-01 .. 9999-12-31
    std::uniform_int_distribution<std::int64_t> sec(-62135596800, 253402300799), ns(0, 999999999);
    for (int i = 0; i < 5000; ++i) {
        const zdr::timespec t{sec(rng), ns(rng)};
        const std::string key = snapshot_key("BTC-USD", t);
        ASSERT_EQ(snapshot_time_from_key(key), t) << key;
    }
}

TEST(SnapshotNames, CivilDatesAgreeWithDayCounts)
{
    for (std::int64_t d = -800000; d <= 800000; d += 37) {
        const civil_date c = civil_from_days(d);
        ASSERT_EQ(days_from_civil(c.year, c.month, c.day), d);
        // The round trip alone would accept two functions that agree on an impossible date, such
        // as April 31; this bound rules that out.
        ASSERT_LE(c.day, days_in_month(c.year, c.month));
    }
    EXPECT_EQ(floor_days(-1), -1);
    // -86400 is the first second of day -1, and one second earlier belongs to day -2, where
    // truncating division would still give -1.
    EXPECT_EQ(floor_days(-86400), -1);
    EXPECT_EQ(floor_days(-86401), -2);
    EXPECT_EQ(floor_days(86399), 0);
}

TEST(SnapshotNames, PeriodStart)
{
    // 12:03:59.5 -> 12:03:00
    const std::int64_t noon = 1704196800; // 2024-01-02T12:00:00Z
    // 239 seconds are 3 minutes and 59 seconds: 239 % 60 = 59 is taken off, leaving 180, and the
    // nanoseconds are dropped.
    EXPECT_EQ(snapshot_period_start({noon + 239, 500000000}), (zdr::timespec{noon + 180, 0}));
    EXPECT_EQ(snapshot_period_start({noon, 1}), (zdr::timespec{noon, 0}));
    // truncating remainder before the epoch
    EXPECT_EQ(snapshot_period_start({-200, 0}), (zdr::timespec{-180, 0}));
}

} // namespace
} // namespace zdr::finance::coinbase
