/*
 * Fetches one JSON document over HTTPS and blocks until it has a result. Each network step after
 * the name lookup is started asynchronously and then driven to completion on a local event loop,
 * because the stream's deadlines act only on asynchronous operations. Handlers report through one
 * shared error code, which is tested before the next step starts. Callers have to handle both a
 * returned error and the exception thrown for a failed connect.
 */
#include "apps/crypto_feed/https_get_json.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/json/parse.hpp>
#include <boost/system/errc.hpp>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "apps/crypto_feed/crypto_feed_options.hpp"
#include "apps/crypto_feed/system_error_text.hpp"
#include "zdr/log/log.hpp"
#include "zdr/sys/build_info.hpp"

namespace zdr::finance::coinbase {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;
using zdr::log::level;
using zdr::log::detail::log_message;

std::string default_user_agent()
{
    const auto& b = zdr::util::this_build();
    return fmt::format("{} {} {}", b.version, fmt::format("{} {}", b.build, b.date), "Boost.Beast/359");
}

namespace {

// Runs the operation just started on the private loop to its end.
void run_one(asio::io_context& ioc)
{
    // A run that finishes its work leaves the loop stopped, and the next run would return at once
    // without doing anything. Restarting first lets the same loop serve every step.
    ioc.restart();
    ioc.run();
}

} // namespace

https_result https_get_json(asio::ssl::context& tls, const std::string& host, const std::string& port,
                            const std::string& target, const std::map<std::string, std::string>& extra_headers,
                            const std::string& user_agent, std::chrono::milliseconds timeout)
{
    // The cap comes before the conversion, since going from milliseconds to a finer clock unit
    // multiplies the count and could overflow. With a nanosecond clock, the cap of 100 years is
    // about 3.15e18, below the 64-bit limit of about 9.22e18.
    const auto step_limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(capped_duration(timeout));
    // Declared before the resolver and the stream, which refer to it, so that it is destroyed
    // after them.
    asio::io_context ioc{1};
    tcp::resolver resolver{ioc};
    beast::ssl_stream<beast::tcp_stream> stream{ioc, tls};

    // Sends the host name in the TLS greeting, so a server with several names can choose the
    // matching certificate. It has to be set before the handshake.
    if (!SSL_set_tlsext_host_name(stream.native_handle(), host.c_str())) {
        const auto number = static_cast<int>(::ERR_get_error());
        log_message(level::error, "SSL error when connecting to {}: {}", host, number);
        return {error_code{number, asio::error::get_ssl_category()}, {}};
    }
    // Runs during the handshake and compares the certificate with the requested host. The trusted
    // roots and the verify mode come from the caller's context.
    stream.set_verify_callback(asio::ssl::host_name_verification(host));

    error_code ec;
    const auto endpoints = resolver.resolve(host, port, ec);
    if (ec) {
        log_message(level::error, "cannot resolve {}:{}: {}", host, port, ec.message());
        return {ec, {}};
    }

    // The deadline is a fixed point in time, not a per-operation allowance, so it is set again
    // before each step. When it passes, the pending operation completes with a timeout error.
    beast::get_lowest_layer(stream).expires_after(step_limit);
    // The handler writes to a local by reference, so run_one must not return before the handler
    // has run.
    beast::get_lowest_layer(stream).async_connect(endpoints, [&](error_code e, const tcp::endpoint&) { ec = e; });
    run_one(ioc);
    if (ec) throw zdr::system_error_text(ec, "connect");

    beast::get_lowest_layer(stream).expires_after(step_limit);
    stream.async_handshake(asio::ssl::stream_base::client, [&](error_code e) { ec = e; });
    run_one(ioc);
    if (ec) {
        log_message(level::error, "cannot connect to {}:{}: {}", host, port, ec.message());
        return {ec, {}};
    }

    http::request<http::string_body> req{http::verb::get, target, 11};
    req.set(http::field::host, host);
    req.set(http::field::content_type, "application/json");
    req.set(http::field::user_agent, user_agent.empty() ? default_user_agent() : user_agent);
    // insert adds and does not replace: an extra header named like one set above goes out as a
    // second field.
    for (const auto& [name, value] : extra_headers) req.insert(name, value);

    beast::get_lowest_layer(stream).expires_after(step_limit);
    http::async_write(stream, req, [&](error_code e, std::size_t) { ec = e; });
    run_one(ioc);
    if (ec) {
        log_message(level::error, "cannot write to {}{}:{}: {}", host, target, port, ec.message());
        return {ec, {}};
    }

    // The time limit applies to each read, so a large book that keeps
    // arriving is not cut off, while a server that stops answering is.
    beast::flat_buffer buffer;
    http::response_parser<http::dynamic_body> parser;
    // Set before the first read, because Beast's default limit for a response body is smaller (8
    // MB). A body beyond the limit ends the loop below with an error.
    parser.body_limit(https_body_limit);
    // One read may bring only part of the header or body; the buffer carries unparsed bytes over
    // to the next round.
    while (!ec && !parser.is_done()) {
        beast::get_lowest_layer(stream).expires_after(step_limit);
        http::async_read_some(stream, buffer, parser, [&](error_code e, std::size_t) { ec = e; });
        run_one(ioc);
    }
    if (ec) {
        log_message(level::error, "cannot read from {}{}:{}: {}", host, target, port, ec.message());
        return {ec, {}};
    }

    auto& res = parser.get();
    // Redirects are not followed, so a 301 is a failure like a 404. The caller sees only the
    // generic network error; the real status appears in the log.
    if (res.result_int() != 200) {
        log_message(level::error, "could not connect to {}: http error {}", host, res.result_int());
        return {boost::system::errc::make_error_code(boost::system::errc::network_unreachable), {}};
    }

    // The dynamic body may lie in several separate pieces, while the parser is given one
    // continuous text.
    const std::string body = beast::buffers_to_string(res.body().data());
    boost::json::value value = boost::json::parse(body, ec);
    if (ec) {
        log_message(level::error, "cannot parse JSON reply from {}: {}", host, ec.message());
        return {ec, {}};
    }
    return {error_code{}, std::move(value)};
}

} // namespace zdr::finance::coinbase
