// Whether a failed request may be sent once more on a fresh connection, and
// whether its failure means the node cannot be reached.
#pragma once

#include <boost/system/error_code.hpp>

namespace zdr::network {

// True when a fresh connection cannot help: no failure at all, operation
// aborted, an unsupported address family or operation, no memory, an invalid
// argument, access denied, an operation the protocol does not implement,
// connection refused, host or network unreachable, address in use, a bad
// frame header or protocol version, a key or authentication failure, a
// channel that cannot be secured, and "try again" conditions. Everything
// else (a reset or closed connection, a time-out, a reply over the size
// limit, undecodable data) allows one more attempt.
[[nodiscard]] bool is_final_error(const boost::system::error_code& ec) noexcept;

// An error of the network or protocol category, or connection aborted,
// refused or reset, or host unreachable: the node cannot be reached.
[[nodiscard]] bool is_connection_failure(const boost::system::error_code& ec) noexcept;

} // namespace zdr::network
