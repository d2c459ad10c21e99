// Value readers of the node configuration: one JSON value into one member.
//
// Each returns no error or a code of the JSON conversion category
// (zdr/json/error.hpp); they know nothing of keys or paths and never throw
// for malformed input. Only the JSON values named accept; every other value,
// null included, fails with the reader's code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include "zdr/json/error.hpp"
#include "zdr/log/log.hpp"
#include "zdr/util/id.hpp"

namespace zdr::config {

using error_code = boost::system::error_code;

// A string: its characters. Else "Expected a string".
[[nodiscard]] error_code read_string(const boost::json::value& v, std::string& out);
// true or false. Else "Expected a boolean".
[[nodiscard]] error_code read_bool(const boost::json::value& v, bool& out);

// Any number whose value is a whole number in [0, 2^64): a non-negative
// integer, or a double that converts to an unsigned 64-bit integer and back
// to the same double (3.0 reads, 3.5 / -1.0 / 1e300 do not). Else
// "Expected a number". The narrower readers keep the low 16 or 32 bits with
// no range check (65537 reads into 16 bits as 1), as the node does.
[[nodiscard]] error_code read_uint64(const boost::json::value& v, std::uint64_t& out);
[[nodiscard]] error_code read_uint32(const boost::json::value& v, std::uint32_t& out);
[[nodiscard]] error_code read_uint16(const boost::json::value& v, std::uint16_t& out);

// Any number whose value is a whole number in the signed 64-bit range (an
// unsigned integer up to 2^63 - 1, a double strictly between -2^63 and 2^63
// with no fraction). Else "Expected an integer number". read_int32 keeps the
// low 32 bits.
[[nodiscard]] error_code read_int64(const boost::json::value& v, std::int64_t& out);
[[nodiscard]] error_code read_int32(const boost::json::value& v, std::int32_t& out);

// Any number, integers converted to the nearest double. Else "Expected a number".
[[nodiscard]] error_code read_double(const boost::json::value& v, double& out);

// A string, taken as the path's narrow text. Else "Expected a string".
[[nodiscard]] error_code read_path(const boost::json::value& v, std::filesystem::path& out);

// A string holding an identifier text (zdr::id_from_text): "Expected a
// string", or "Expected an id" when the text is no identifier.
[[nodiscard]] error_code read_node_id(const boost::json::value& v, zdr::id& out);

// A string holding "host:port" (zdr::network::parse_endpoint): "Expected a
// string", or "Expected an endpoint" when the text does not match. Other
// failures of the parser (a host name that does not resolve) pass unchanged.
// A host name is looked up with the system's resolver.
[[nodiscard]] error_code read_endpoint(const boost::json::value& v, boost::asio::ip::tcp::endpoint& out);

// An array whose elements `read_one` reads (a reader of this file, or one
// of the same form): the vector takes the array's length and its elements
// are read in order; the first failing element's code is returned. Not an
// array: "Expected a JSON array".
template <typename T, typename ReadOne>
[[nodiscard]] error_code read_array(const boost::json::value& v, std::vector<T>& out, ReadOne read_one)
{
    const auto* a = v.if_array();
    if (!a) return zdr::json::error::expected_array;
    out.resize(a->size());
    for (std::size_t i = 0; i < a->size(); ++i)
        if (auto ec = read_one((*a)[i], out[i])) return ec;
    return {};
}

// An array of endpoint texts. The vector takes the array's length and its
// elements are read in order; the first failing element's code is returned.
// Not an array: "Expected a JSON array".
[[nodiscard]] error_code read_endpoint_list(const boost::json::value& v,
                                            std::vector<boost::asio::ip::tcp::endpoint>& out);

// A string that is, as a whole, one word: a level name ("detailed" 0 ..
// "panic" 5, exact case) or a decimal number read as strtol does (sign,
// digits, the rest of the word ignored, clamped to 32 bits), of which the low
// eight bits are kept. No blanks before or after the word. "Expected a
// string" or "Expected a log level"; `out` is written only on success.
[[nodiscard]] error_code read_log_level(const boost::json::value& v, zdr::log::level& out);

} // namespace zdr::config
