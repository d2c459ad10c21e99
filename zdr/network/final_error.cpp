#include "zdr/network/final_error.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/errc.hpp>

#include "zdr/util/error_categories.hpp"

namespace zdr::network {

bool is_final_error(const boost::system::error_code& ec) noexcept
{
    namespace errc = boost::system::errc;
    if (!ec) return true;
    if (ec == boost::asio::error::operation_aborted) return true;
    if (ec == errc::address_family_not_supported || ec == errc::operation_not_supported ||
        ec == errc::not_enough_memory || ec == errc::invalid_argument || ec == errc::permission_denied ||
        ec == zdr::protocol::error::not_implemented || ec == errc::connection_refused || ec == errc::host_unreachable ||
        ec == errc::network_unreachable || ec == errc::address_in_use)
        return true;
    if (ec == zdr::protocol::error::invalid_header || ec == zdr::protocol::error::invalid_version) return true;
    if (ec == zdr::crypto::error::invalid_key || ec == zdr::crypto::error::authentication_failed ||
        ec == zdr::crypto::error::security_disabled)
        return true;
    return ec == errc::resource_unavailable_try_again;
}

bool is_connection_failure(const boost::system::error_code& ec) noexcept
{
    namespace errc = boost::system::errc;
    if (!ec) return false;
    if (ec.category() == network_category() || ec.category() == protocol::protocol_category()) return true;
    return ec == errc::connection_aborted || ec == errc::connection_refused || ec == errc::connection_reset ||
           ec == errc::host_unreachable;
}

} // namespace zdr::network
