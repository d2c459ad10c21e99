// One HTTPS GET that returns a parsed JSON document: the order-book fetch.
//
// Resolve, TCP connect, TLS handshake (chain and host name verified), GET,
// read the whole response, accept status 200 only, parse the body as JSON.
// Every failure is logged at error level and returned with a null value,
// except a failed TCP connect, which is thrown as "connect: {message}".
//
// Limits: each step after the resolve (connect, handshake, write, and each
// read of the response) must make progress within `timeout`, so a server
// that accepts and never answers cannot hold the caller; the response body
// may reach 64 MiB (a full level-3 book of a busy product).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>
#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

namespace zdr::finance::coinbase {

inline constexpr std::size_t https_body_limit = 64u * 1024u * 1024u;

struct https_result {
    boost::system::error_code ec;
    boost::json::value value; // null unless ec is success
};

// "{version} {commit} {build date} Boost.Beast/359"
std::string default_user_agent();

// Blocks the calling thread; the operations run on a private event loop.
https_result https_get_json(boost::asio::ssl::context& tls, const std::string& host, const std::string& port,
                            const std::string& target, const std::map<std::string, std::string>& extra_headers,
                            const std::string& user_agent, std::chrono::milliseconds timeout);

} // namespace zdr::finance::coinbase
