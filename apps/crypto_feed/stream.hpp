// The connection to the exchange's websocket feed: resolve, TCP connect, TLS
// handshake (chain and host name verified), websocket handshake, one
// subscribe message, then reads without end. Every message read is handed,
// as its own heap buffer, to the message ring, from which the writer's thread
// takes it. The stream owns that writer and runs and stops it: it is the
// service "websocket streamer".
//
// All handlers run on one strand of the application's event loop and hold a
// shared pointer to the stream. `running` turns true at the first message
// read, and so does `started`, which only a new start clears; `failed` turns
// true when a step fails. There is no reconnection: after a failure the
// stream starts nothing more.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/value.hpp>

#include "apps/crypto_feed/crypto_feed_options.hpp"
#include "apps/crypto_feed/message_ring.hpp"
#include "apps/crypto_feed/zdr_writer.hpp"
#include "zdr/log/service.hpp"

namespace zdr::finance::coinbase {

// The TLS layer under the websocket. It differs from the library's in its
// teardown (the TLS shutdown after the websocket closed): a peer that goes on
// sending after our close_notify, as an exchange streaming at full rate does,
// or that drops the connection without one, does not fail the teardown. The
// websocket puts a teardown failure in place of its own error, so a read
// that ends for a fault of the websocket (invalid UTF-8 in a text frame, a
// message over the size limit) reports that fault, not the TLS layer's
// "application data after close notify".
class tls_stream : public boost::beast::ssl_stream<boost::beast::tcp_stream> {
public:
    using boost::beast::ssl_stream<boost::beast::tcp_stream>::ssl_stream;
};

// True for the two endings of a TLS shutdown above.
[[nodiscard]] bool is_unclean_peer_shutdown(const boost::system::error_code& ec) noexcept;

void teardown(boost::beast::role_type role, tls_stream& stream, boost::system::error_code& ec);

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, tls_stream& stream, TeardownHandler&& handler)
{
    auto executor = boost::asio::get_associated_executor(handler, stream.get_executor());
    auto& base = static_cast<boost::beast::ssl_stream<boost::beast::tcp_stream>&>(stream);
    using boost::beast::websocket::async_teardown;
    async_teardown(role, base,
                   boost::asio::bind_executor(
                       executor, [h = std::forward<TeardownHandler>(handler)](boost::system::error_code ec) mutable {
                           if (is_unclean_peer_shutdown(ec)) ec = {};
                           std::move(h)(ec);
                       }));
}

// {"type":"subscribe","product_ids":[product],"channels":[...]}: "full" when
// orders or trades are captured, then "ticker" when the ticker is.
boost::json::value make_subscribe_message(const crypto_feed_options& settings);

class stream final : public zdr::util::service, public std::enable_shared_from_this<stream> {
public:
    // Covers the TCP connect and the TLS handshake; the websocket's own
    // time-outs govern from the websocket handshake on.
    static constexpr std::chrono::milliseconds default_connect_timeout{30000};

    stream(const crypto_feed_options& settings, boost::asio::io_context& ioc, boost::asio::ssl::context& tls);
    ~stream() override;

    // Producer side of the ring (the event loop's thread). try_push: one
    // attempt, a fresh buffer or null. dispatch: waits (100 ms sleeps) until
    // the ring takes the buffer, logs one stall warning when it had to wait,
    // and returns a fresh buffer.
    message_buffer* try_push(message_buffer* buffer);
    message_buffer* dispatch(message_buffer* buffer);

    [[nodiscard]] message_ring& ring() noexcept { return ring_; }
    [[nodiscard]] zdr_writer& writer() noexcept { return writer_; }

    // For tests: a shorter connect and TLS handshake limit. Call before run().
    void set_connect_timeout(std::chrono::milliseconds timeout) noexcept { connect_timeout_ = timeout; }

protected:
    void on_start(boost::system::error_code& ec) override;
    void on_stop() override;

private:
    using tcp = boost::asio::ip::tcp;
    using websocket_type = boost::beast::websocket::stream<tls_stream>;

    void on_resolve(boost::system::error_code ec, const tcp::resolver::results_type& results);
    void on_connect(boost::system::error_code ec, const tcp::endpoint& endpoint);
    void on_ssl_handshake(boost::system::error_code ec);
    void on_handshake(boost::system::error_code ec);
    void on_write(std::unique_ptr<message_buffer> buffer, boost::system::error_code ec, std::size_t bytes);
    void on_read(std::unique_ptr<message_buffer> buffer, boost::system::error_code ec, std::size_t bytes);
    void read_next(message_buffer* fresh);
    void fail(boost::system::error_code ec, const char* step);

    crypto_feed_options settings_;
    boost::asio::any_io_executor executor_;
    std::string host_;
    tcp::resolver resolver_;
    websocket_type ws_;
    std::string subscribe_text_;
    std::chrono::milliseconds connect_timeout_{default_connect_timeout};

public:
    std::atomic<bool> running{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> started{false}; // a message was read since the last start

private:
    message_ring ring_;
    zdr_writer writer_;
};

} // namespace zdr::finance::coinbase
