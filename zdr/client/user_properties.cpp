#include "zdr/client/user_properties.hpp"

#include <boost/asio/ip/host_name.hpp>

#include "zdr/sys/system_info.hpp"
#include "zdr/time/text.hpp"
#include "zdr/util/build_text.hpp"

namespace zdr::client {

using lock_type = tbb::spin_rw_mutex::scoped_lock;

user_properties::user_properties() { properties_.reserve(max_properties); }

zdr_error_t user_properties::get(std::string_view key, std::string& value) const
{
    lock_type lock(lock_, /*write=*/false);
    if (!enabled()) return zdr_e_operation_disabled;
    const auto it = properties_.find(std::string(key));
    if (it == properties_.end()) return zdr_e_alias_not_found;
    value = it->second;
    return zdr_e_ok;
}

zdr_error_t user_properties::put(std::string_view key, std::string value)
{
    lock_type lock(lock_, /*write=*/false);
    if (!enabled()) return zdr_e_operation_disabled;
    if (value.size() > max_value_size) value.resize(max_value_size);
    // When the upgrade had to let go of the lock, another writer may have
    // disabled the store in between.
    if (!lock.upgrade_to_writer() && !enabled()) return zdr_e_operation_disabled;
    std::string k(key);
    if (properties_.size() >= max_properties) {
        const auto it = properties_.find(k);
        if (it == properties_.end()) return zdr_e_container_full;
        it->second = std::move(value);
        return zdr_e_ok;
    }
    properties_.insert_or_assign(std::move(k), std::move(value));
    return zdr_e_ok;
}

zdr_error_t user_properties::remove(std::string_view key)
{
    lock_type lock(lock_, /*write=*/false);
    if (!enabled()) return zdr_e_operation_disabled;
    if (!lock.upgrade_to_writer() && !enabled()) return zdr_e_operation_disabled;
    return properties_.erase(std::string(key)) != 0 ? zdr_e_ok : zdr_e_alias_not_found;
}

void user_properties::snapshot(map_type& out) noexcept
{
    out.clear();
    if (!enabled()) return;
    try {
        map_type copy;
        {
            lock_type lock(lock_, /*write=*/true);
            if (!enabled()) return;
            refresh_timestamp();
            copy = properties_;
        }
        out = std::move(copy);
    } catch (...) {
        // The time-zone database could not be read, or memory ran out: the
        // requests go without properties.
        out.clear();
    }
}

void user_properties::refresh_timestamp()
{
    properties_.insert_or_assign("$timestamp", time::current_local_timestamp());
}

void user_properties::set_builtin_properties()
{
    properties_.insert_or_assign("$platform", sys::os_description());
    boost::system::error_code ec;
    std::string host = boost::asio::ip::host_name(ec);
    if (ec) host.clear();
    properties_.insert_or_assign("$hostname", std::move(host));
    properties_.insert_or_assign("$version", util::version_text());
    properties_.insert_or_assign("$target", util::target_text());
}

void user_properties::set_enabled(bool enabled)
{
    lock_type lock(lock_, /*write=*/true);
    enabled_.store(enabled, std::memory_order_release);
}

} // namespace zdr::client
