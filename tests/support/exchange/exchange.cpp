#include "tests/support/exchange/exchange.hpp"

#include "tests/support/exchange/test_ca.hpp"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json.hpp>

namespace zdr::test {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> read_lines(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

struct exchange::impl {
    exchange_options opts;
    ssl::context ssl_ctx{ssl::context::tls_server};

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> subscribes;
    std::vector<recorded_request> ws_requests;
    std::vector<recorded_request> rest_requests;
    std::size_t sent = 0;
    std::size_t closes = 0;

    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    // Connections kept open on purpose (silent faults); touched on the I/O thread only.
    std::vector<std::shared_ptr<void>> held;
    std::thread thread;
    unsigned short bound_port = 0;
    bool stopped = false;

    void accept();
    void record(std::vector<recorded_request>& list, const http::request<http::string_body>& req)
    {
        recorded_request r{std::string(req.target()), std::string(req[http::field::host]),
                           std::string(req[http::field::user_agent]), std::string(req[http::field::content_type])};
        std::lock_guard lock{mutex};
        list.push_back(std::move(r));
    }
};

namespace {

using ssl_stream = beast::ssl_stream<beast::tcp_stream>;

// The confirmation the exchange sends back: one channel record per
// subscribed channel, each with the subscribed products.
std::string confirmation_for(const boost::json::value& subscribe)
{
    boost::json::array channels;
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

class ws_session : public std::enable_shared_from_this<ws_session> {
public:
    ws_session(exchange::impl& ex, ssl_stream&& stream) : ex_{ex}, ws_{std::move(stream)} {}

    void start(http::request<http::string_body> req)
    {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.async_accept(req, [self = shared_from_this()](error_code ec) { self->on_accept(ec); });
    }

private:
    void on_accept(error_code ec)
    {
        if (ec) return;
        ws_.async_read(in_, [self = shared_from_this()](error_code e, std::size_t) { self->on_subscribe(e); });
    }

    void on_subscribe(error_code ec)
    {
        if (ec) return;
        std::string text = beast::buffers_to_string(in_.data());
        in_.consume(in_.size());
        {
            std::lock_guard lock{ex_.mutex};
            ex_.subscribes.push_back(text);
        }
        ex_.changed.notify_all();
        try {
            const auto v = boost::json::parse(text);
            if (v.at("type").as_string() != "subscribe") throw std::invalid_argument("not a subscribe message");
            reply_ = confirmation_for(v);
        } catch (const std::exception&) {
            reply_ = R"({"type":"error","message":"Failed to subscribe","reason":"malformed subscribe message"})";
            failed_subscribe_ = true;
        }
        ws_.text(true);
        ws_.async_write(asio::buffer(reply_),
                        [self = shared_from_this()](error_code e, std::size_t) { self->on_confirmed(e); });
        read_loop();
    }

    // Keeps a read pending so that a close frame from the client is answered.
    void read_loop()
    {
        ws_.async_read(in_, [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec == websocket::error::closed) {
                {
                    std::lock_guard lock{self->ex_.mutex};
                    ++self->ex_.closes;
                }
                self->ex_.changed.notify_all();
                return;
            }
            if (ec) return;
            self->in_.consume(self->in_.size());
            self->read_loop();
        });
    }

    void on_confirmed(error_code ec)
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
            if (!ex_.opts.close_after_replay) return;
            if (ex_.opts.close_delay.count() == 0) return close();
            timer_.expires_after(ex_.opts.close_delay);
            timer_.async_wait([self = shared_from_this()](error_code ec) {
                if (!ec) self->close();
            });
            return;
        }
        if (ex_.opts.pace.count() > 0 && next_ > 0) {
            timer_.expires_after(ex_.opts.pace);
            timer_.async_wait([self = shared_from_this()](error_code ec) {
                if (!ec) self->write_next();
            });
            return;
        }
        write_next();
    }

    void write_next()
    {
        ws_.async_write(asio::buffer(ex_.opts.messages[next_]),
                        [self = shared_from_this()](error_code ec, std::size_t) {
                            if (ec) return;
                            {
                                std::lock_guard lock{self->ex_.mutex};
                                ++self->ex_.sent;
                            }
                            self->ex_.changed.notify_all();
                            ++self->next_;
                            self->send_next();
                        });
    }

    void close()
    {
        ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](error_code) {});
    }

    exchange::impl& ex_;
    websocket::stream<ssl_stream> ws_;
    beast::flat_buffer in_;
    std::string reply_;
    bool failed_subscribe_ = false;
    std::size_t next_ = 0;
    asio::steady_timer timer_{ws_.get_executor()};
};

class tls_session : public std::enable_shared_from_this<tls_session> {
public:
    tls_session(exchange::impl& ex, tcp::socket socket) : ex_{ex}, stream_{std::move(socket), ex.ssl_ctx} {}

    void start()
    {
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
        beast::get_lowest_layer(stream_).expires_never();
        if (websocket::is_upgrade(req_)) {
            ex_.record(ex_.ws_requests, req_);
            std::make_shared<ws_session>(ex_, std::move(stream_))->start(std::move(req_));
            return;
        }
        ex_.record(ex_.rest_requests, req_);
        if (ex_.opts.silent_rest) {
            ex_.held.push_back(shared_from_this());
            return;
        }
        const std::string_view target = req_.target();
        const bool book =
            req_.method() == http::verb::get && target.starts_with("/products/") && target.ends_with("/book?level=3");
        res_.version(11);
        res_.keep_alive(false);
        res_.set(http::field::content_type, "application/json");
        res_.result(book ? http::status::ok : http::status::not_found);
        res_.body() = book ? ex_.opts.book : std::string{R"({"message":"NotFound"})"};
        res_.prepare_payload();
        http::async_write(stream_, res_, [self = shared_from_this()](error_code e, std::size_t) {
            if (e) return;
            error_code ignored;
            beast::get_lowest_layer(self->stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        });
    }

    exchange::impl& ex_;
    ssl_stream stream_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> req_;
    http::response<http::string_body> res_;
};

} // namespace

void exchange::impl::accept()
{
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (ec) return;
        if (opts.silent_tls)
            held.push_back(std::make_shared<tcp::socket>(std::move(socket)));
        else
            std::make_shared<tls_session>(*this, std::move(socket))->start();
        accept();
    });
}

exchange::exchange(exchange_options options) : impl_{std::make_shared<impl>()}
{
    impl_->opts = std::move(options);
    const auto certs = make_test_certificates(impl_->opts.certificate_names, impl_->opts.certificate_addresses);
    auto& ctx = impl_->ssl_ctx;
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3);
    ctx.use_certificate_chain(asio::buffer(certs.server_certificate_pem));
    ctx.use_private_key(asio::buffer(certs.server_key_pem), ssl::context::pem);

    if (impl_->opts.ca_file.empty()) {
        static std::atomic<int> counter{0};
        impl_->opts.ca_file =
            std::filesystem::temp_directory_path() / ("zdr_test_exchange_ca_" + std::to_string(::getpid()) + "_" +
                                                      std::to_string(counter.fetch_add(1)) + ".pem");
    }
    write_pem_file(impl_->opts.ca_file, certs.ca_certificate_pem);

    tcp::endpoint ep{asio::ip::make_address("127.0.0.1"), impl_->opts.port};
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    impl_->bound_port = impl_->acceptor.local_endpoint().port();
    impl_->accept();
    impl_->thread = std::thread([i = impl_.get()] { i->ioc.run(); });
}

exchange::~exchange()
{
    stop();
    std::error_code ignored;
    std::filesystem::remove(impl_->opts.ca_file, ignored);
}

void exchange::stop()
{
    if (impl_->stopped) return;
    impl_->stopped = true;
    asio::post(impl_->ioc, [i = impl_.get()] {
        error_code ignored;
        i->acceptor.close(ignored);
        i->held.clear();
        i->ioc.stop();
    });
    if (impl_->thread.joinable()) impl_->thread.join();
}

unsigned short exchange::port() const noexcept { return impl_->bound_port; }

const std::filesystem::path& exchange::ca_file() const noexcept { return impl_->opts.ca_file; }

std::vector<std::string> exchange::subscribe_messages() const
{
    std::lock_guard lock{impl_->mutex};
    return impl_->subscribes;
}

std::vector<recorded_request> exchange::websocket_requests() const
{
    std::lock_guard lock{impl_->mutex};
    return impl_->ws_requests;
}

std::vector<recorded_request> exchange::rest_requests() const
{
    std::lock_guard lock{impl_->mutex};
    return impl_->rest_requests;
}

std::size_t exchange::messages_sent() const
{
    std::lock_guard lock{impl_->mutex};
    return impl_->sent;
}

std::size_t exchange::client_closes() const
{
    std::lock_guard lock{impl_->mutex};
    return impl_->closes;
}

bool exchange::wait_messages_sent(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock{impl_->mutex};
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->sent >= count; });
}

} // namespace zdr::test
