// Order-book snapshots as database entries: storing, finding and restoring.
//
// A snapshot is the blob body of execution_engine::serialize, stored under
// snapshot_key(product, t) (names.hpp). The latest snapshot before a time is
// found by listing the day prefixes of that day and the six days before it;
// the snapshots of a range by listing the month prefixes the range touches.
// Each listing asks for at most 100,000 names.
//
// The cluster operations come through snapshot_store, which the client
// library's handle implements; every call is synchronous and runs on the
// caller's thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/flat_map.hpp>
#include <boost/system/error_code.hpp>

#include "zdr/finance/crypto/coinbase/execution_engine.hpp"
#include "zdr/finance/entry_ref.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::finance::coinbase {

// The cluster operations snapshots need. Results are result codes: 0 (or
// another code without severity) for success.
class snapshot_store {
public:
    virtual ~snapshot_store() = default;

    // Names of the entries that start with `prefix`, at most `max_count`,
    // appended to `names` (empty on entry). zdr_e_alias_not_found when none
    // matches. A returned name may end in its terminating zero byte.
    virtual zdr_error_t list_by_prefix(std::string_view prefix, std::size_t max_count,
                                       std::vector<std::string>& names) = 0;

    // Reads the entry, whatever its kind; success tells that it exists.
    virtual zdr_error_t read_entry(const zdr::entry_ref& ref) = 0;

    // The content of a blob entry.
    virtual zdr_error_t get_blob_content(const zdr::entry_ref& ref, std::vector<std::uint8_t>& content) = 0;

    // Creates the blob entry with `content` or replaces its content
    // (0, or zdr_e_ok_created when the entry was created).
    virtual zdr_error_t update_blob(const zdr::entry_ref& ref, std::span<const std::uint8_t> content) = 0;
};

inline constexpr std::size_t snapshot_listing_limit = 100'000;
inline constexpr int snapshot_search_days = 7;
inline constexpr std::int64_t snapshot_period_seconds = 180;

struct snapshot_ref {
    zdr::timespec time{0, 0};          // read back from the entry name
    std::array<std::uint8_t, 32> id{}; // entry id of the name
    std::string name;                  // empty in the empty reference

    [[nodiscard]] bool empty() const noexcept { return name.empty(); }
};

// Ascending by time, at most one reference per time.
using snapshot_list = boost::container::flat_map<zdr::timespec, snapshot_ref, timespec_less>;

// {start, end}
using snapshot_range = std::pair<zdr::timespec, zdr::timespec>;

// Serialises the engine and writes it under snapshot_key(product, t).
// `always` (the feed handler) overwrites; without it (ORDERBOOK) an existing
// entry is kept and kernel error entry_already_exists is returned. A failed
// write is logged ("cannot store snapshot to {}: {}") and gives client error 14.
boost::system::error_code store_snapshot(snapshot_store& store, const execution_engine& engine,
                                         std::string_view product, zdr::timespec t, bool always);

// Names to references: names whose time does not parse are skipped; of names
// with one time the first wins. The range form keeps times within [start, end].
snapshot_list snapshots_from_names(std::span<const std::string> names);
snapshot_list snapshots_from_names_in_range(std::span<const std::string> names, snapshot_range range);

// The listings below tell "no snapshot" (an empty result, `failure` 0) from
// a listing that failed (a time-out, a lost connection, a node's error): the
// search stops at it, the result is empty and `failure`, when given,
// receives the code. Not knowing what a listing holds is never taken for
// knowing that it holds nothing.

// The latest snapshot at or before t, searched over t's UTC day and the six
// days before it; the empty reference when none.
snapshot_ref find_latest_snapshot(snapshot_store& store, std::string_view product, zdr::timespec t,
                                  zdr_error_t* failure = nullptr);

// The snapshots of one month whose times lie within [start, end].
snapshot_list list_month_snapshots(snapshot_store& store, std::string_view product, std::int64_t year, unsigned month,
                                   snapshot_range range, zdr_error_t* failure = nullptr);

// The latest snapshot at or before start, and every snapshot within
// [start, end] of every month the range [start, end) touches.
snapshot_list list_snapshots(snapshot_store& store, std::string_view product, snapshot_range range,
                             zdr_error_t* failure = nullptr);

// The entry with the greatest time not later than t; end() when none.
snapshot_list::const_iterator floor_snapshot(const snapshot_list& list, zdr::timespec t);

// As floor_snapshot, but never before p: p itself when its time is not earlier
// than t, else the last entry at or after p whose time is not later than t.
snapshot_list::const_iterator floor_snapshot_from(const snapshot_list& list, snapshot_list::const_iterator p,
                                                  zdr::timespec t);

// Reads the snapshot's blob into the engine. An empty reference changes
// nothing and succeeds. A failed read returns the matching error code; a body
// that does not deserialize leaves the engine reset.
boost::system::error_code restore_snapshot(snapshot_store& store, execution_engine& engine, const snapshot_ref& ref);

// Start of t's 180-second period (seconds - seconds % 180, truncating).
zdr::timespec snapshot_period_start(zdr::timespec t) noexcept;

} // namespace zdr::finance::coinbase
