// What a node's answer of the wrong alternative gives: its log line, its
// error and its code, for any request that expected another alternative.
#pragma once

#include <utility>

#include <boost/system/error_code.hpp>

#include "zdr/chord/messages.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::chord {

using error_code = boost::system::error_code;

// Logs "got an unexpected result from a carrier request. Error: {}, Value:
// {}, Content size: {}" (error). A failed result gives its error with the
// remote origin; otherwise chord error 4 with 0xa3000031.
[[nodiscard]] std::pair<error_code, zdr_error_t> report_unexpected_carrier_result(const protocol::result& result);

// A result record goes to report_unexpected_carrier_result; any other
// alternative is logged "got an unexpected {} message" (error) and gives
// chord error 4 with 0xa3000031.
[[nodiscard]] std::pair<error_code, zdr_error_t> unexpected_reply_error(const chord_message& message);

} // namespace zdr::chord
