// The websocket face of the local exchange, started by a TLS session that
// read an upgrade request.
#pragma once

#include "tests/support/exchange/exchange_impl.hpp"

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace zdr::test {

using exchange_tls_stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// Accepts the upgrade `request` on `stream`, then answers the subscribe
// message and replays the configured messages.
void start_websocket_session(exchange::impl& ex, exchange_tls_stream&& stream,
                             boost::beast::http::request<boost::beast::http::string_body> request);

} // namespace zdr::test
