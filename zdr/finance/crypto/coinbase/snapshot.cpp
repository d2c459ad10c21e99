/*
 * Stores, finds and restores book snapshots, using the entry names themselves as the index.
 * Listings by day or month prefix yield names, the time is read back from each, and the result is
 * a map sorted by time in which the floor functions search. A snapshot_ref found this way carries
 * the name that restore_snapshot() needs to read the blob into an engine. Failed listings travel
 * apart from empty ones: list_prefix() sets a code, and the callers stop and pass it on.
 */
#include "zdr/finance/crypto/coinbase/snapshot.hpp"

#include <algorithm>
#include <set>

#include "zdr/finance/civil.hpp"
#include "zdr/finance/crypto/coinbase/names.hpp"
#include "zdr/log/log.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::finance::coinbase {

namespace {

// A time of (0, 0) stands for "no time" throughout: for names that do not parse and for the empty
// reference. The epoch itself therefore cannot be the time of a snapshot.
bool is_zero_time(zdr::timespec t) noexcept { return t.tv_sec == 0 && t.tv_nsec == 0; }

// Removes at most one zero byte. The result is a view into `name`, which must outlive it.
std::string_view without_terminator(const std::string& name) noexcept
{
    std::string_view v(name);
    if (!v.empty() && v.back() == '\0') v.remove_suffix(1);
    return v;
}

// Builds the list from the names in the order given; the first name of a time wins.
template <typename Keep>
snapshot_list snapshots_from(std::span<const std::string> names, Keep keep)
{
    std::vector<snapshot_ref> refs;
    refs.reserve(names.size());
    for (const auto& full : names) {
        const std::string_view name = without_terminator(full);
        const zdr::timespec t = snapshot_time_from_key(name);
        if (is_zero_time(t) || !keep(t)) continue;
        refs.push_back(snapshot_ref{t, {}, std::string(name)});
    }
    // A stable sort keeps, among names of one time, the first one given first.
    std::stable_sort(refs.begin(), refs.end(),
                     [](const snapshot_ref& a, const snapshot_ref& b) { return timespec_less{}(a.time, b.time); });
    // std::unique keeps the first of each run of equal times, which after the stable sort is the
    // name given first.
    refs.erase(std::unique(refs.begin(), refs.end(),
                           [](const snapshot_ref& a, const snapshot_ref& b) { return a.time == b.time; }),
               refs.end());

    snapshot_list::sequence_type items;
    items.reserve(refs.size());
    for (auto& ref : refs) {
        // The id is computed after the duplicates are gone, so dropped names cost nothing.
        ref.id = zdr::entry_id_of(ref.name);
        const zdr::timespec t = ref.time;
        items.emplace_back(t, std::move(ref));
    }
    snapshot_list list;
    // ordered_unique_range makes the map take the sequence without checking it. The sort and the
    // unique step above provide what it requires; without them later searches would give wrong
    // results.
    list.adopt_sequence(boost::container::ordered_unique_range, std::move(items));
    return list;
}

// Lists the names under `prefix`: true with names, false with none ("no
// entry"); a failed listing is logged, false, with its code in `failure`.
bool list_prefix(snapshot_store& store, const std::string& prefix, std::vector<std::string>& names,
                 zdr_error_t& failure)
{
    // The store appends, so names of an earlier prefix must go first.
    names.clear();
    const zdr_error_t rc = store.list_by_prefix(prefix, snapshot_listing_limit, names);
    // "Not found" is an ordinary answer and has to be tested before the general failure check.
    // `failure` is left untouched here, so callers set it to zdr_e_ok beforehand.
    if (rc == zdr_e_alias_not_found) return false;
    if (zdr::is_failure(rc)) {
        zdr::log::detail::log_message(zdr::log::level::error, "cannot find snapshot, cannot prefix get {}: {}", prefix,
                                      zdr::api_error_message(rc));
        failure = rc;
        return false;
    }
    return true;
}

void report(zdr_error_t* out, zdr_error_t failure) noexcept
{
    if (out != nullptr) *out = failure;
}

// One calendar month later: the day of the month is kept, clamped to the
// target month's length; the time of day is kept.
zdr::timespec add_one_month(zdr::timespec t) noexcept
{
    const std::int64_t days = floor_days(t.tv_sec);
    const std::int64_t second_of_day = t.tv_sec - days * 86400;
    civil_date d = civil_from_days(days);
    if (d.month == 12) {
        d.month = 1;
        ++d.year;
    } else {
        ++d.month;
    }
    // 2024-01-31 becomes 2024-02-29, and a further month gives 2024-03-29: a clamped day is not
    // restored.
    d.day = std::min(d.day, days_in_month(d.year, d.month));
    return {days_from_civil(d.year, d.month, d.day) * 86400 + second_of_day, t.tv_nsec};
}

std::pair<std::int64_t, unsigned> year_month_of(zdr::timespec t) noexcept
{
    const civil_date d = civil_from_days(floor_days(t.tv_sec));
    return {d.year, d.month};
}

} // namespace

boost::system::error_code store_snapshot(snapshot_store& store, const execution_engine& engine,
                                         std::string_view product, zdr::timespec t, bool always)
{
    const std::string name = snapshot_key(product, t);
    const zdr::entry_ref ref = zdr::make_entry_ref(name);

    // With `always` set no read takes place. Otherwise a successful read of the entry, whatever
    // its kind, ends the call before anything is serialized.
    if (!always && !zdr::is_failure(store.read_entry(ref))) return zdr::kernel::error::entry_already_exists;

    // The body is a view of a buffer that lives only during serialize(), so the write happens
    // inside the callback. The code the callback returns becomes the result of serialize().
    return engine.serialize([&](std::span<const std::uint8_t> body) -> boost::system::error_code {
        const zdr_error_t rc = store.update_blob(ref, body);
        if (zdr::is_failure(rc)) {
            zdr::log::detail::log_message(zdr::log::level::error, "cannot store snapshot to {}: {}", name,
                                          zdr::api_error_message(rc));
            return zdr::client::error::unknown;
        }
        return {};
    });
}

snapshot_list snapshots_from_names(std::span<const std::string> names)
{
    return snapshots_from(names, [](zdr::timespec) { return true; });
}

snapshot_list snapshots_from_names_in_range(std::span<const std::string> names, snapshot_range range)
{
    // Both ends are inclusive: a time equal to range.first or range.second is kept.
    return snapshots_from(
        names, [&](zdr::timespec t) { return !timespec_less{}(t, range.first) && !timespec_less{}(range.second, t); });
}

snapshot_ref find_latest_snapshot(snapshot_store& store, std::string_view product, zdr::timespec t,
                                  zdr_error_t* failure)
{
    // Clearing the code first keeps a value from an earlier call from being read as a failure of
    // this one.
    report(failure, zdr_e_ok);
    const std::int64_t day = floor_days(t.tv_sec);
    std::vector<std::string> names;
    // Days are tried from the latest back, so the first day with a match holds the answer and the
    // search can stop.
    for (int back = 0; back < snapshot_search_days; ++back) {
        const civil_date d = civil_from_days(day - back);
        const std::string prefix = snapshot_day_prefix(product, static_cast<std::int32_t>(d.year), d.month, d.day);
        zdr_error_t failed = zdr_e_ok;
        if (!list_prefix(store, prefix, names, failed)) {
            // A day that could not be listed may hold the latest snapshot:
            // an earlier one found past it would be the wrong one.
            if (failed != zdr_e_ok) {
                report(failure, failed);
                return {};
            }
            continue;
        }
        const snapshot_list list = snapshots_from_names(names);
        // The day of t may hold snapshots later than t. If t is 03:00 and that day's only snapshot
        // is from 05:00, nothing is found here and the loop goes on to the day before.
        const auto it = floor_snapshot(list, t);
        if (it != list.end()) return it->second;
    }
    return {};
}

snapshot_list list_month_snapshots(snapshot_store& store, std::string_view product, std::int64_t year, unsigned month,
                                   snapshot_range range, zdr_error_t* failure)
{
    report(failure, zdr_e_ok);
    std::vector<std::string> names;
    const std::string prefix = snapshot_month_prefix(product, static_cast<std::int32_t>(year), month);
    zdr_error_t failed = zdr_e_ok;
    if (!list_prefix(store, prefix, names, failed)) {
        report(failure, failed);
        return {};
    }
    return snapshots_from_names_in_range(names, range);
}

snapshot_list list_snapshots(snapshot_store& store, std::string_view product, snapshot_range range,
                             zdr_error_t* failure)
{
    report(failure, zdr_e_ok);
    snapshot_list list;
    zdr_error_t failed = zdr_e_ok;
    // This snapshot may lie before range.first, so it is looked up separately; the month listings
    // below drop such times.
    snapshot_ref latest = find_latest_snapshot(store, product, range.first, &failed);
    if (failed != zdr_e_ok) {
        report(failure, failed);
        return {};
    }
    if (!is_zero_time(latest.time)) {
        const zdr::timespec t = latest.time;
        list.emplace(t, std::move(latest));
    }

    // Neighbouring pieces share a month, and the set makes sure that each month is listed once, in
    // ascending order.
    std::set<std::pair<std::int64_t, unsigned>> months;
    const timespec_less less;
    // From 2024-01-31 to 2024-03-01 the pieces end at 02-29 and 03-01, which gives January,
    // February and March. An empty or reversed range runs no step, and the result holds at most
    // the snapshot found above.
    for (zdr::timespec piece = range.first; less(piece, range.second);) {
        zdr::timespec next = add_one_month(piece);
        if (!less(next, range.second)) next = range.second;
        months.insert(year_month_of(piece));
        months.insert(year_month_of(next));
        piece = next;
    }

    for (const auto& [year, month] : months) {
        snapshot_list month_list = list_month_snapshots(store, product, year, month, range, &failed);
        if (failed != zdr_e_ok) {
            report(failure, failed);
            return {};
        }
        // A snapshot exactly at range.first turns up in both searches; emplace leaves the first
        // one in place.
        for (auto& [t, ref] : month_list) list.emplace(t, std::move(ref)); // a time already present is kept
    }
    return list;
}

snapshot_list::const_iterator floor_snapshot(const snapshot_list& list, zdr::timespec t)
{
    // upper_bound gives the first entry later than t, so the one before it is the floor. In an
    // empty list, or when all entries are later, there is none.
    const auto after = list.upper_bound(t);
    return after == list.begin() ? list.end() : std::prev(after);
}

snapshot_list::const_iterator floor_snapshot_from(const snapshot_list& list, snapshot_list::const_iterator p,
                                                  zdr::timespec t)
{
    if (p == list.end()) return floor_snapshot(list, t);
    // With times 10, 20 and 30 and p at 20, t = 15 gives 20, t = 29 gives 20 and t = 30 gives 30.
    if (!timespec_less{}(p->first, t)) return p;
    // p is earlier than t, so the last entry not later than t is at or after p.
    return std::prev(list.upper_bound(t));
}

boost::system::error_code restore_snapshot(snapshot_store& store, execution_engine& engine, const snapshot_ref& ref)
{
    if (ref.name.empty()) return {};
    std::vector<std::uint8_t> content;
    const zdr_error_t rc = store.get_blob_content(zdr::make_entry_ref(ref.name), content);
    // A failed read returns before the engine is touched, so its book stays as it was.
    if (zdr::is_failure(rc)) return zdr::from_api_error(rc);
    return engine.deserialize(content);
}

zdr::timespec snapshot_period_start(zdr::timespec t) noexcept
{
    // 1000 seconds gives 900. For times before the epoch the remainder is negative, so the result
    // rounds towards zero: -10 gives 0.
    return {t.tv_sec - t.tv_sec % snapshot_period_seconds, 0};
}

} // namespace zdr::finance::coinbase
