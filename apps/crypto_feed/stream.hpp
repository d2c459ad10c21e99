// The connection to the exchange's websocket feed: resolve, TCP connect, TLS
// handshake (chain and host name verified), websocket handshake, one
// subscribe message, then reads without end. Every message read is handed,
// as its own heap buffer, to the message ring, from which the writer's thread
// takes it. The stream owns that writer and runs and stops it: it is the
// service "websocket streamer".
//
// All handlers run on one strand of the application's event loop and hold a
// shared pointer to the stream. `running` turns true at the first message
// read; `failed` turns true when a step fails. There is no reconnection:
// after a failure the stream starts nothing more.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/value.hpp>

#include "apps/crypto_feed/crypto_feed_options.hpp"
#include "apps/crypto_feed/message_ring.hpp"
#include "apps/crypto_feed/zdr_writer.hpp"
#include "zdr/log/service.hpp"

namespace zdr::finance::coinbase {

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
    using websocket_type = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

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

private:
    message_ring ring_;
    zdr_writer writer_;
};

} // namespace zdr::finance::coinbase
