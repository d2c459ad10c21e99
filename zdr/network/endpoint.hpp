// Cluster URIs, endpoint texts and name resolution.
//
// A cluster URI names one or more nodes:
//
//   uri    "zdr://" entry ("," entry)*
//   entry  host ":" port
//   host   one or more ASCII characters other than ":", "[", "]"
//          | "[" one or more ASCII characters other than "]" "]"
//   port   one or more decimal digits, value at most 65535 (leading zeros allowed)
//
// Matching starts at the first character, is case-sensitive and skips no
// blanks. The scheme and the first entry are required; once a host has
// matched, its ":" and port are required too (else the whole URI fails).
// After a "," an entry whose host does not match ends the list before that
// comma, and text after the last complete entry is not read: so
// "zdr://127.0.0.1:2836/extra" names 127.0.0.1:2836. An IPv6 address must
// be written in brackets ("zdr://[::1]:2836").
//
// Endpoint text: "{address}:{port}" for IPv4, "[{address}]:{port}" for IPv6;
// endpoints print the same way in log messages (the formatter below).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <fmt/format.h>

namespace zdr::network {

using tcp_endpoint = boost::asio::ip::tcp::endpoint;
using error_code = boost::system::error_code;

inline constexpr std::uint16_t default_port = 2836;

// 127.0.0.1:2836, and 127.0.0.1:3836 (the default port + 1000).
[[nodiscard]] const tcp_endpoint& default_endpoint() noexcept;
[[nodiscard]] const tcp_endpoint& default_secondary_endpoint() noexcept;

// The result of resolving a cluster URI: the endpoints in address order
// (IPv4 before IPv6, then numerically, then by port), each held once.
struct uri_endpoints {
    std::set<tcp_endpoint> endpoints;
    error_code error;
};

// One entry of a URI, before resolution.
struct uri_entry {
    std::string host;
    std::uint16_t port = 0;

    friend bool operator==(const uri_entry&, const uri_entry&) = default;
};

// Matches the URI grammar; false when the URI does not parse. `entries`
// receives the hosts and ports in the order written.
[[nodiscard]] bool parse_uri(std::string_view uri, std::vector<uri_entry>& entries);

// The URI as a log line or a message may show it: the user part of its
// authority ("user:password@") becomes "***". Everything from the scheme's
// "//" (the start of the text without one) to the last "@" counts as user
// part, so that a password holding "@", "," or ":" does not show either; a
// URI without "@" there comes back as it is.
[[nodiscard]] std::string redact_uri_userinfo(std::string_view uri);

// A null URI: empty set, invalid argument (nothing logged). A URI that does
// not parse: empty set, invalid argument, logged "could not parse uri string
// {}" with the URI's user part withheld (redact_uri_userinfo). An entry that
// does not resolve is logged "could not resolve {}:{}: {}" and left out; the
// result is success even when no entry resolved. In a URI that holds a user
// part, an entry read from before its "@" shows as "***:***", and a host that
// holds the "@" as "***@" and what follows.
[[nodiscard]] uri_endpoints resolve_uri(const char* uri);

// An address text gives that address without a lookup; any other host is
// looked up with the system's resolver on a private I/O context and the
// first address is taken. Empty host: invalid argument. Lookup failed or gave
// nothing: Asio's host_not_found.
[[nodiscard]] std::pair<tcp_endpoint, error_code> resolve_endpoint(std::string_view host, std::uint16_t port);

// The text "host:port" (the whole text must be one URI entry): invalid
// argument when it does not match, operation not supported when the host
// cannot be resolved.
[[nodiscard]] std::pair<tcp_endpoint, error_code> parse_endpoint(std::string_view text);

[[nodiscard]] std::string endpoint_to_string(const tcp_endpoint& endpoint);

} // namespace zdr::network

template <>
struct fmt::formatter<boost::asio::ip::tcp::endpoint> : fmt::formatter<fmt::string_view> {
    template <typename FormatContext>
    auto format(const boost::asio::ip::tcp::endpoint& e, FormatContext& ctx) const -> decltype(ctx.out())
    {
        const std::string text = zdr::network::endpoint_to_string(e);
        return fmt::formatter<fmt::string_view>::format(fmt::string_view(text), ctx);
    }
};
