/*
 * Runs one websocket client from upgrade to close as a chain of completion handlers: accept, read
 * the subscribe message, write the confirmation, then write the messages one by one. From the
 * confirmation on, a read loop runs beside the writes to notice the client's close. Progress goes
 * to the shared exchange state under its mutex, followed by a notification that wakes waiting
 * threads.
 */
#include "tests/support/exchange/websocket_session.hpp"

#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json.hpp>

namespace zdr::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using error_code = boost::system::error_code;

namespace {

using ssl_stream = exchange_tls_stream;

// The confirmation the exchange sends back: one channel record per
// subscribed channel, each with the subscribed products.
std::string confirmation_for(const boost::json::value& subscribe)
{
    boost::json::array channels;
    // as_object, as_array and at throw when a field is missing or has another type; on_subscribe
    // turns that into the error reply. Channels "a" and "b" with product "X" give two records,
    // each listing "X".
    const auto& obj = subscribe.as_object();
    for (const auto& name : obj.at("channels").as_array()) {
        boost::json::object channel;
        channel["name"] = name;
        channel["product_ids"] = obj.at("product_ids");
        channels.push_back(std::move(channel));
    }
    boost::json::object reply;
    reply["type"] = "subscriptions";
    reply["channels"] = std::move(channels);
    return boost::json::serialize(reply);
}

// Every completion handler is a bound member function of one of two types:
// each composed operation of the websocket stream over TLS is then
// instantiated once per signature instead of once per lambda, which is most
// of what this unit costs to compile.
class ws_session : public std::enable_shared_from_this<ws_session> {
    using step = void (ws_session::*)(error_code);
    using transfer_step = void (ws_session::*)(error_code, std::size_t);

    // The bound shared_ptr keeps the session alive while the operation is pending. It needs an
    // existing shared_ptr owner, so it cannot be used in the constructor.
    auto then(step s) { return beast::bind_front_handler(s, shared_from_this()); }
    auto then(transfer_step s) { return beast::bind_front_handler(s, shared_from_this()); }

public:
    ws_session(exchange::impl& ex, ssl_stream&& stream) : ex_{ex}, ws_{std::move(stream)} {}

    void start(http::request<http::string_body> req)
    {
        // Takes over from the TCP stream's deadline, which the TLS session switched off before
        // handing the stream on.
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.async_accept(req, then(&ws_session::on_accept));
    }

private:
    void on_accept(error_code ec)
    {
        if (ec) return;
        ws_.async_read(in_, then(&ws_session::on_subscribe));
    }

    void on_subscribe(error_code ec, std::size_t)
    {
        if (ec) return;
        std::string text = beast::buffers_to_string(in_.data());
        // async_read appends to the buffer, so a message left in it would be joined to the next
        // one.
        in_.consume(in_.size());
        {
            std::lock_guard lock{ex_.mutex};
            // Stored before parsing, so malformed messages are recorded too.
            ex_.subscribes.push_back(text);
        }
        ex_.changed.notify_all();
        try {
            const auto v = boost::json::parse(text);
            if (v.at("type").as_string() != "subscribe") throw std::invalid_argument("not a subscribe message");
            reply_ = confirmation_for(v);
        } catch (const std::exception&) {
            reply_ = R"({"type":"error","message":"Failed to subscribe","reason":"malformed subscribe message"})";
            // The error reply is still written first; on_confirmed then closes instead of starting
            // the replay.
            failed_subscribe_ = true;
        }
        ws_.text(true);
        // asio::buffer only refers to the text, so `reply_` is a member that lives until the write
        // completes.
        ws_.async_write(asio::buffer(reply_), then(&ws_session::on_confirmed));
        // Beast allows one read and one write to be pending at the same time, but not two of
        // either.
        read_next();
    }

    // Keeps a read pending so that a close frame from the client is answered.
    void read_next() { ws_.async_read(in_, then(&ws_session::on_read)); }

    void on_read(error_code ec, std::size_t)
    {
        // Reported for a proper close handshake; a dropped connection arrives as another error and
        // is not counted.
        if (ec == websocket::error::closed) {
            {
                std::lock_guard lock{ex_.mutex};
                ++ex_.closes;
            }
            ex_.changed.notify_all();
            return;
        }
        if (ec) return;
        // Whatever the client sends after subscribing is discarded.
        in_.consume(in_.size());
        read_next();
    }

    void on_confirmed(error_code ec, std::size_t)
    {
        if (ec) return;
        if (failed_subscribe_) {
            close();
            return;
        }
        send_next();
    }

    void send_next()
    {
        if (next_ == ex_.opts.messages.size()) {
            // The session stays open after its last write because the pending read still holds a
            // reference to it. With no messages configured, this point is reached right after the
            // confirmation.
            if (!ex_.opts.close_after_replay) return;
            if (ex_.opts.close_delay.count() == 0) return close();
            timer_.expires_after(ex_.opts.close_delay);
            timer_.async_wait(then(&ws_session::on_close_delay));
            return;
        }
        // The first message is not delayed: with a pace of 100 ms, three messages start at about
        // 0, 100 and 200 ms, plus the time the writes take.
        if (ex_.opts.pace.count() > 0 && next_ > 0) {
            timer_.expires_after(ex_.opts.pace);
            timer_.async_wait(then(&ws_session::on_pace));
            return;
        }
        write_next();
    }

    void on_close_delay(error_code ec)
    {
        if (!ec) close();
    }

    void on_pace(error_code ec)
    {
        if (!ec) write_next();
    }

    // The buffer refers to the configured string itself, so the messages must not change during a
    // replay. on_written starts the next step, which keeps writes from overlapping.
    void write_next() { ws_.async_write(asio::buffer(ex_.opts.messages[next_]), then(&ws_session::on_written)); }

    void on_written(error_code ec, std::size_t)
    {
        if (ec) return;
        {
            std::lock_guard lock{ex_.mutex};
            // Counts over all sessions: two clients that each receive five messages bring it to
            // ten.
            ++ex_.sent;
        }
        ex_.changed.notify_all();
        ++next_;
        send_next();
    }

    // Called only once the previous write has completed, so the close frame follows the last
    // message.
    void close() { ws_.async_close(websocket::close_code::normal, then(&ws_session::on_closed)); }

    void on_closed(error_code) {}

    exchange::impl& ex_;
    websocket::stream<ssl_stream> ws_;
    beast::flat_buffer in_;
    std::string reply_;
    bool failed_subscribe_ = false;
    // Kept per session, so each client gets the replay from the first message.
    std::size_t next_ = 0;
    // Must stay declared after `ws_`, whose executor it uses: members are initialised in
    // declaration order.
    asio::steady_timer timer_{ws_.get_executor()};
};

} // namespace

void start_websocket_session(exchange::impl& ex, exchange_tls_stream&& stream, http::request<http::string_body> request)
{
    std::make_shared<ws_session>(ex, std::move(stream))->start(std::move(request));
}

} // namespace zdr::test
