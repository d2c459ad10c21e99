// The state of one local exchange, shared by its listener (exchange.cpp) and
// its sessions (tls_session.cpp, websocket_session.cpp). The sessions live in
// units of their own: the Beast HTTP and websocket instantiations over TLS
// are the costly part of the build, and apart they compile in parallel.
#pragma once

#include "tests/support/exchange/exchange.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace zdr::test {

struct exchange::impl {
    exchange_options opts;
    boost::asio::ssl::context ssl_ctx{boost::asio::ssl::context::tls_server};

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> subscribes;
    std::vector<recorded_request> ws_requests;
    std::vector<recorded_request> rest_requests;
    std::size_t sent = 0;
    std::size_t closes = 0;

    boost::asio::io_context ioc{1};
    boost::asio::ip::tcp::acceptor acceptor{ioc};
    // Connections kept open on purpose (silent faults); touched on the I/O thread only.
    std::vector<std::shared_ptr<void>> held;
    std::thread thread;
    unsigned short bound_port = 0;
    bool stopped = false;

    void accept();
    void record(std::vector<recorded_request>& list, recorded_request r)
    {
        std::lock_guard lock{mutex};
        list.push_back(std::move(r));
    }
};

// Serves one accepted connection: TLS handshake, then a REST request or a
// websocket upgrade (which hands the stream on to a websocket session).
void start_tls_session(exchange::impl& ex, boost::asio::ip::tcp::socket socket);

} // namespace zdr::test
