// Named text properties of a client handle, sent with its requests.
//
// Built-in properties begin with "$" ($platform, $hostname, $version,
// $target set when the handle is made; $timestamp rewritten by every
// snapshot; $query set by the query entry); the others are the user's (SET
// USER_PROPERTY), whose keys the statement executors check.
//
// The store starts disabled: every operation then answers
// zdr_e_operation_disabled and a snapshot is empty. Limits: 32 properties,
// values of at most 65535 bytes (longer values are cut).
//
// Lookups share the lock; changes and snapshots hold it alone (a snapshot
// rewrites $timestamp).
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>
#include <oneapi/tbb/spin_rw_mutex.h>

#include "zdr/sys/result_code.hpp"

namespace zdr::client {

class user_properties {
public:
    using map_type = boost::unordered_flat_map<std::string, std::string>;

    static constexpr std::size_t max_properties = 32;
    static constexpr std::size_t max_value_size = 65535;

    user_properties();

    // zdr_e_alias_not_found when absent.
    zdr_error_t get(std::string_view key, std::string& value) const;
    // zdr_e_container_full when 32 properties exist and `key` is not one of them.
    zdr_error_t put(std::string_view key, std::string value);
    // zdr_e_alias_not_found when absent.
    zdr_error_t remove(std::string_view key);
    // A copy of every property, $timestamp refreshed; empty while disabled or
    // when the copy fails.
    void snapshot(map_type& out) noexcept;

    // Sets $platform, $hostname, $version and $target, enabled or not; runs
    // while the handle is being built, before any other thread sees it.
    void set_builtin_properties();

    void set_enabled(bool enabled);
    [[nodiscard]] bool enabled() const noexcept { return enabled_.load(std::memory_order_acquire); }

private:
    // With the lock held exclusively.
    void refresh_timestamp();

    mutable tbb::spin_rw_mutex lock_;
    std::atomic<bool> enabled_{false};
    map_type properties_;
};

} // namespace zdr::client
