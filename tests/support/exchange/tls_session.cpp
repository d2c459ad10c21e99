/*
 * Carries one accepted connection through the TLS handshake and a single HTTP request, then either
 * moves the stream on to a websocket session or answers as REST and shuts the socket down. Each
 * pending operation holds a shared_ptr to the session, so a handler that returns without starting
 * another one ends the session and closes its socket.
 */
#include "tests/support/exchange/exchange_impl.hpp"
#include "tests/support/exchange/websocket_session.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace zdr::test {

namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

using ssl_stream = exchange_tls_stream;

class tls_session : public std::enable_shared_from_this<tls_session> {
public:
    tls_session(exchange::impl& ex, tcp::socket socket) : ex_{ex}, stream_{std::move(socket), ex.ssl_ctx} {}

    void start()
    {
        // The deadline is set once and not renewed, so the handshake and the reading of the
        // request share these 30 seconds.
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
        stream_.async_handshake(ssl::stream_base::server,
                                [self = shared_from_this()](error_code ec) { self->on_handshake(ec); });
    }

private:
    void on_handshake(error_code ec)
    {
        if (ec) return;
        http::async_read(stream_, buffer_, req_,
                         [self = shared_from_this()](error_code e, std::size_t) { self->on_request(e); });
    }

    void on_request(error_code ec)
    {
        if (ec) return;
        // Must be off before the hand-over: the websocket stream runs its own timeouts, and the
        // two would interfere.
        beast::get_lowest_layer(stream_).expires_never();
        if (websocket::is_upgrade(req_)) {
            // Recorded before the request is moved away on the next line.
            ex_.record(ex_.ws_requests, recorded());
            start_websocket_session(ex_, std::move(stream_), std::move(req_));
            return;
        }
        ex_.record(ex_.rest_requests, recorded());
        if (ex_.opts.silent_rest) {
            // Without this reference the session would be destroyed on return, and the client
            // would see a closed connection instead of silence.
            ex_.held.push_back(shared_from_this());
            return;
        }
        const std::string_view target = req_.target();
        // The product itself is not checked: /products/X/book?level=3 gets the book, while level=2
        // or a further parameter gets the 404.
        const bool book =
            req_.method() == http::verb::get && target.starts_with("/products/") && target.ends_with("/book?level=3");
        res_.version(11);
        res_.keep_alive(false);
        res_.set(http::field::content_type, "application/json");
        res_.result(book ? http::status::ok : http::status::not_found);
        res_.body() = book ? ex_.opts.book : std::string{R"({"message":"NotFound"})"};
        // Sets Content-Length from the body, so it has to come after the body is assigned.
        res_.prepare_payload();
        // The write refers to `res_` until it completes, which is why the response is a member and
        // not a local.
        http::async_write(stream_, res_, [self = shared_from_this()](error_code e, std::size_t) {
            if (e) return;
            error_code ignored;
            beast::get_lowest_layer(self->stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        });
    }

    // Copies the fields, so the record outlives the request; a header the client did not send
    // becomes an empty string.
    recorded_request recorded() const
    {
        return {std::string(req_.target()), std::string(req_[http::field::host]),
                std::string(req_[http::field::user_agent]), std::string(req_[http::field::content_type])};
    }

    exchange::impl& ex_;
    ssl_stream stream_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> req_;
    http::response<http::string_body> res_;
};

} // namespace

void start_tls_session(exchange::impl& ex, tcp::socket socket)
{
    std::make_shared<tls_session>(ex, std::move(socket))->start();
}

} // namespace zdr::test
