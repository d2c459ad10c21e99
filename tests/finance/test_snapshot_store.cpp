/*
 * Runs the snapshot functions against an in-memory fake store: writing an engine under its time
 * key, finding the latest snapshot at or before a time, listing months and ranges, and restoring
 * an engine. Each test fills the fake, calls one of these functions and compares the times, names
 * and error codes that come back. The fake also records the prefixes it was asked to list, which
 * lets the tests pin the order and extent of a search, and it can be told to fail writes or chosen
 * listings.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_snapshot_store.hpp"
#include "test_support.hpp"
#include "zdr/crypto/skein.hpp"
#include "zdr/finance/crypto/coinbase/names.hpp"
#include "zdr/finance/crypto/coinbase/snapshot.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::finance::coinbase {
namespace {

using test::fake_snapshot_store;
using test::id_of;

constexpr std::int64_t day = 86400;
constexpr std::int64_t jan1_2024 = 1704067200; // 2024-01-01T00:00:00Z

// Day d counts from 1, and seconds are added on top: jan(2, 3600, 5) is 1704067200 + 86400 + 3600
// = 1704157200 seconds and 5 nanoseconds, or 01:00 on January 2.
zdr::timespec jan(int d, std::int64_t seconds = 0, std::int64_t ns = 0)
{
    return {jan1_2024 + (d - 1) * day + seconds, ns};
}

// Stores a small engine whose sequence tells the snapshots apart.
void store_at(fake_snapshot_store& store, zdr::timespec t, std::uint64_t seq = 1)
{
    execution_engine e;
    e.sequence = seq;
    // A failed ASSERT leaves only this helper, so the calling test would carry on with the
    // snapshot absent.
    ASSERT_FALSE(store_snapshot(store, e, "BTC-USD", t, true));
}

TEST(SnapshotEntries, EntryIdIsTheDigestOfTheNameWithItsZero)
{
    const std::string name = "coinbase/btc_usd_orders/snap_2024_01_02t03_04_05z.000000007";
    const zdr::entry_ref ref = zdr::make_entry_ref(name);
    EXPECT_EQ(ref.name, name);
    // The size plus one takes in the terminating zero that c_str() guarantees. Hashing the bare
    // text gives another id, under which the entry would not be found.
    EXPECT_EQ(ref.id, zdr::skein256_digest(name.c_str(), name.size() + 1));
    EXPECT_NE(ref.id, zdr::skein256_digest(name.c_str(), name.size()));
}

TEST(SnapshotEntries, StoreOnlyWhenAbsent)
{
    fake_snapshot_store store;
    execution_engine first, second;
    first.sequence = 11;
    second.sequence = 22;
    const zdr::timespec t = jan(2, 3600, 5);
    EXPECT_FALSE(store_snapshot(store, first, "BTC-USD", t, false));
    // With false as the last argument an existing entry is kept, and the caller learns of it
    // through the error code.
    EXPECT_EQ(store_snapshot(store, second, "BTC-USD", t, false),
              make_error_code(zdr::kernel::error::entry_already_exists));
    const std::string name = snapshot_key("BTC-USD", t);
    ASSERT_TRUE(store.blobs.contains(name));
    // The body begins with the sequence, so its first byte tells which engine was written.
    EXPECT_EQ(store.blobs[name].front(), 11); // the first body stays

    EXPECT_FALSE(store_snapshot(store, second, "BTC-USD", t, true)); // always: overwritten
    EXPECT_EQ(store.blobs[name].front(), 22);
    EXPECT_TRUE(store.ids_matched);
}

TEST(SnapshotEntries, FailedWriteIsClientError14)
{
    fake_snapshot_store store;
    store.fail_writes = true;
    execution_engine e;
    const auto ec = store_snapshot(store, e, "BTC-USD", jan(1), true);
    EXPECT_EQ(ec, make_error_code(zdr::client::error::unknown));
    EXPECT_EQ(zdr::to_api_error(ec, zdr_e_origin_system_local), zdr_e_internal_local);
    EXPECT_TRUE(store.blobs.empty());
}

TEST(SnapshotEntries, NamesToReferences)
{
    // Five names leave two entries: the garbage name and the epoch both read as the zero time and
    // are dropped, and the fourth name repeats the time of the first.
    const std::vector<std::string> names{
        snapshot_key("BTC-USD", jan(3)),
        "coinbase/btc_usd_orders/snap_garbage",
        snapshot_key("BTC-USD", jan(2)),
        std::string("coinbase/btc_usd_orders/snap_2024-01-03T00:00:00Z.000000000") + '\0', // same time as the first
        snapshot_key("BTC-USD", {0, 0}),                                                   // the zero time
    };
    const snapshot_list list = snapshots_from_names(names);
    ASSERT_EQ(list.size(), 2u);
    // Entries are ordered by time, not by input position, so January 2 comes first although its
    // name is third.
    EXPECT_EQ(list.begin()->first, jan(2));
    EXPECT_EQ(list.rbegin()->second.name, names[0]); // the first name of a time wins
    EXPECT_EQ(list.rbegin()->second.id, zdr::entry_id_of(names[0]));

    // Both ends of the range count: a range from January 2 to January 2 still holds the snapshot
    // of that instant.
    const snapshot_list ranged = snapshots_from_names_in_range(names, {jan(2), jan(2)});
    ASSERT_EQ(ranged.size(), 1u);
    EXPECT_EQ(ranged.begin()->first, jan(2));
}

TEST(SnapshotEntries, LatestIsSearchedOverSevenDays)
{
    fake_snapshot_store store;
    // Only about six and a half days before t, yet out of reach: the search counts calendar days,
    // and from January 10 the seventh is January 4.
    store_at(store, jan(3, 12 * 3600)); // too old
    store_at(store, jan(4, 12 * 3600));
    // Shares the first day's prefix with t but lies one second after it, so the search must pass
    // over it and go on to earlier days.
    store_at(store, jan(10, 2)); // after t
    const zdr::timespec t = jan(10, 1);
    const snapshot_ref found = find_latest_snapshot(store, "BTC-USD", t);
    EXPECT_EQ(found.time, jan(4, 12 * 3600));
    EXPECT_EQ(found.name, snapshot_key("BTC-USD", jan(4, 12 * 3600)));
    EXPECT_EQ(found.id, zdr::entry_id_of(found.name));
    // One listing per day, newest first; here the match turns up only in the last.
    ASSERT_EQ(store.listed_prefixes.size(), 7u);
    EXPECT_EQ(store.listed_prefixes.front(), "coinbase/btc_usd_orders/snap_2024_01_10");
    EXPECT_EQ(store.listed_prefixes.back(), "coinbase/btc_usd_orders/snap_2024_01_04");

    fake_snapshot_store only_old;
    store_at(only_old, jan(3, 12 * 3600));
    EXPECT_TRUE(find_latest_snapshot(only_old, "BTC-USD", t).empty());
    EXPECT_EQ(only_old.listed_prefixes.size(), 7u);
}

TEST(SnapshotEntries, LatestAtExactlyTAndAcrossAFailingDay)
{
    fake_snapshot_store store;
    store_at(store, jan(8, 100));
    store_at(store, jan(9, 50, 7));
    EXPECT_EQ(find_latest_snapshot(store, "BTC-USD", jan(9, 50, 7)).time, jan(9, 50, 7));
    // One nanosecond earlier, the snapshot of January 9 is too late and the one of the day before
    // is taken.
    EXPECT_EQ(find_latest_snapshot(store, "BTC-USD", jan(9, 50, 6)).time, jan(8, 100));

    // A failing listing ends the search with its code: the day it could not
    // list may hold a later snapshot than the one of the day before.
    store.failing_prefixes.insert("coinbase/btc_usd_orders/snap_2024_01_09");
    zdr_error_t failure = zdr_e_ok;
    EXPECT_TRUE(find_latest_snapshot(store, "BTC-USD", jan(9, 60), &failure).empty());
    EXPECT_EQ(failure, zdr_e_unstable_cluster);
    // A day without snapshots is no failure.
    EXPECT_EQ(find_latest_snapshot(store, "BTC-USD", jan(8, 101), &failure).time, jan(8, 100));
    EXPECT_EQ(failure, zdr_e_ok);

    store.terminate_names = true; // names may come back with their zero byte
    store.failing_prefixes.clear();
    const snapshot_ref r = find_latest_snapshot(store, "BTC-USD", jan(9, 60));
    // The trailing zero byte must be cut off, or the name would differ from the key and yield
    // another id.
    EXPECT_EQ(r.name, snapshot_key("BTC-USD", jan(9, 50, 7)));
}

TEST(SnapshotEntries, LatestAcrossAMonthBoundaryBeforeTheEpochDay)
{
    fake_snapshot_store store;
    store_at(store, {jan1_2024 - 3 * day, 0}); // 2023-12-29
    EXPECT_EQ(find_latest_snapshot(store, "BTC-USD", jan(2)).time, (zdr::timespec{jan1_2024 - 3 * day, 0}));
    // From January 2 the days listed are January 2, January 1 and then December 31, so index 2 is
    // the first one in the old year.
    EXPECT_EQ(store.listed_prefixes[2], "coinbase/btc_usd_orders/snap_2023_12_31");
}

TEST(SnapshotEntries, MonthListing)
{
    fake_snapshot_store store;
    const zdr::timespec feb1{jan1_2024 + 31 * day, 0};
    // The last January snapshot, at 23:59:59 on the 31st, shares the month's prefix but lies after
    // the range end at midnight of that day, so it must be filtered out by time.
    for (const auto t : {jan(5), jan(15), jan(20), jan(31, day - 1), feb1}) store_at(store, t);
    const snapshot_list list = list_month_snapshots(store, "BTC-USD", 2024, 1, {jan(15), jan(31)});
    ASSERT_EQ(list.size(), 2u); // both ends included, February not in the month's prefix
    EXPECT_EQ(list.begin()->first, jan(15));
    EXPECT_EQ(list.rbegin()->first, jan(20));
    EXPECT_EQ(store.listed_prefixes.back(), "coinbase/btc_usd_orders/snap_2024_01");

    EXPECT_TRUE(list_month_snapshots(store, "BTC-USD", 2024, 3, {jan(1), feb1}).empty());
    zdr_error_t failure = zdr_e_ok;
    EXPECT_TRUE(list_month_snapshots(store, "BTC-USD", 2024, 3, {jan(1), feb1}, &failure).empty());
    // A month with nothing in it is an empty list and no failure; the code is what separates it
    // from a listing that failed.
    EXPECT_EQ(failure, zdr_e_ok);
    store.failing_prefixes.insert("coinbase/btc_usd_orders/snap_2024_01");
    store.failure_code = zdr_e_timeout;
    EXPECT_TRUE(list_month_snapshots(store, "BTC-USD", 2024, 1, {jan(1), feb1}, &failure).empty());
    EXPECT_EQ(failure, zdr_e_timeout);
    // The range listing stops at the failed month.
    EXPECT_TRUE(list_snapshots(store, "BTC-USD", {jan(15), jan(31)}, &failure).empty());
    EXPECT_EQ(failure, zdr_e_timeout);
}

TEST(SnapshotEntries, RangeListingTouchesEveryMonth)
{
    fake_snapshot_store store;
    const zdr::timespec jan15 = jan(15), mar10{1709251200 + 9 * day, 0}; // 2024-03-10
    const zdr::timespec mar1{1709251200, 0};
    // The last entry is one second past the range end and must not be listed, while mar10 itself
    // must.
    for (const auto t : {jan(12), jan(16), zdr::timespec{1706745600 + 3 * day, 0} /* feb 4 */, mar1, mar10,
                         zdr::timespec{mar10.tv_sec + 1, 0}})
        store_at(store, t);

    const snapshot_list list = list_snapshots(store, "BTC-USD", {jan15, mar10});
    std::vector<zdr::timespec> times;
    for (const auto& [t, ref] : list) times.push_back(t);
    // the latest before the start, then everything within [start, end]
    EXPECT_EQ(times, (std::vector<zdr::timespec>{jan(12), jan(16), {1706745600 + 3 * day, 0}, mar1, mar10}));

    std::vector<std::string> months;
    for (const auto& p : store.listed_prefixes)
        if (p.size() == std::string("coinbase/btc_usd_orders/snap_2024_01").size()) months.push_back(p);
    EXPECT_EQ(months,
              (std::vector<std::string>{"coinbase/btc_usd_orders/snap_2024_01", "coinbase/btc_usd_orders/snap_2024_02",
                                        "coinbase/btc_usd_orders/snap_2024_03"}));
}

TEST(SnapshotEntries, EmptyRangeListsOnlyTheLatest)
{
    fake_snapshot_store store;
    store_at(store, jan(12));
    store_at(store, jan(14));
    // Nothing was stored at January 13, so only the snapshot before it remains; the one of January
    // 14 is past the end.
    const snapshot_list list = list_snapshots(store, "BTC-USD", {jan(13), jan(13)});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.begin()->first, jan(12));
    // An end before the start behaves like an empty range.
    EXPECT_EQ(list_snapshots(store, "BTC-USD", {jan(13), jan(2)}).size(), 1u);
}

TEST(SnapshotEntries, Floor)
{
    std::vector<std::string> names;
    for (int d : {2, 4, 6}) names.push_back(snapshot_key("BTC-USD", jan(d)));
    const snapshot_list list = snapshots_from_names(names);
    // No snapshot is old enough, which end() reports; callers must test for it before reading the
    // result.
    EXPECT_EQ(floor_snapshot(list, jan(1)), list.end());
    EXPECT_EQ(floor_snapshot(list, jan(2))->first, jan(2));
    EXPECT_EQ(floor_snapshot(list, jan(5))->first, jan(4));
    EXPECT_EQ(floor_snapshot(list, jan(9))->first, jan(6));
    EXPECT_EQ(floor_snapshot(snapshot_list{}, jan(9)), snapshot_list{}.end());

    const auto second = std::next(list.begin());
    // The second argument is a position to start from. From end() the walk goes back past January
    // 6 to January 4, the same answer as a search without a hint.
    EXPECT_EQ(floor_snapshot_from(list, list.end(), jan(5))->first, jan(4));
    // A start position later than t is returned as it stands, even though January 4 is after
    // January 3; it is not moved back.
    EXPECT_EQ(floor_snapshot_from(list, second, jan(3)), second); // p not earlier than t: p itself
    EXPECT_EQ(floor_snapshot_from(list, second, jan(4)), second);
    EXPECT_EQ(floor_snapshot_from(list, list.begin(), jan(5))->first, jan(4));
    // Walking forward stops at the last entry when t is later than all of them.
    EXPECT_EQ(floor_snapshot_from(list, second, jan(7))->first, jan(6));
}

TEST(SnapshotEntries, StoreAndRestore)
{
    fake_snapshot_store store;
    execution_engine e;
    ASSERT_TRUE(e.load_snapshot(jan(2), test::recorded_book()));
    ASSERT_FALSE(store_snapshot(store, e, "BTC-USD", jan(2, 10), true));

    const snapshot_ref ref = find_latest_snapshot(store, "BTC-USD", jan(3));
    ASSERT_FALSE(ref.empty());
    execution_engine back;
    ASSERT_FALSE(restore_snapshot(store, back, ref));
    EXPECT_EQ(back.sequence, e.sequence);
    EXPECT_EQ(back.order_counts(), e.order_counts());
    EXPECT_EQ(back.best_ask().price, e.best_ask().price);

    // the empty reference changes nothing
    execution_engine untouched;
    untouched.sequence = 5;
    EXPECT_FALSE(restore_snapshot(store, untouched, snapshot_ref{}));
    EXPECT_EQ(untouched.sequence, 5u);

    // a missing entry gives the matching error code
    snapshot_ref missing = ref;
    // The copy keeps the id of the stored snapshot; only the name changes, to one that was never
    // written.
    missing.name = snapshot_key("BTC-USD", jan(1));
    const auto ec = restore_snapshot(store, untouched, missing);
    EXPECT_TRUE(ec);
    EXPECT_EQ(zdr::to_api_error(ec, zdr_e_origin_system_remote), zdr_e_alias_not_found);

    // a body that does not read leaves the engine reset
    store.blobs[ref.name] = {0x05, 0x01};
    EXPECT_EQ(restore_snapshot(store, back, ref), make_error_code(zdr::serialization::error::unexpected_eof));
    EXPECT_EQ(back.sequence, 0u);
    EXPECT_TRUE(back.bids.empty());
}

} // namespace
} // namespace zdr::finance::coinbase
