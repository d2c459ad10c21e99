/*
 * Runs the feed connection as a chain of asynchronous steps: on_start runs the writer and begins
 * the name lookup, and each handler that succeeds begins the next step, until on_read and
 * read_next keep each other going. A handler that gets an error passes it to fail, which sets the
 * flags and begins nothing, so the chain ends there. A message buffer belongs to the pending
 * handler, then to the ring once a push succeeds, and dispatch supplies a fresh one for the next
 * read. The next read begins only after that push, so a full ring holds back the reading.
 */
#include "apps/crypto_feed/stream.hpp"

#include <thread>

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json/serialize.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/chrono.h>
#include <oneapi/tbb/scalable_allocator.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "zdr/log/log.hpp"

namespace zdr::finance::coinbase {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using zdr::log::level;
using zdr::log::detail::log_message;

namespace {

// The pause between two attempts on a full ring. It blocks the calling thread, so other handlers
// waiting for that thread are delayed too.
constexpr std::chrono::milliseconds stall_sleep{100};

// The per-operation state of the stream's operations comes from the scalable allocator.
template <typename Handler>
auto with_scalable_allocator(Handler&& handler)
{
    return asio::bind_allocator(tbb::scalable_allocator<void>{}, std::forward<Handler>(handler));
}

std::chrono::steady_clock::duration timer_duration(std::chrono::milliseconds d)
{
    // The cap comes before the cast because the clock's unit is finer: the cast multiplies the
    // count, and a very large setting could overflow.
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(zdr::capped_duration(d));
}

} // namespace

bool is_unclean_peer_shutdown(const error_code& ec) noexcept
{
    if (ec == asio::ssl::error::stream_truncated) return true;
    // The category is compared first, as the same number means something else in another category.
    // An OpenSSL error value packs the library and the reason together, hence the extraction of
    // the reason.
    return ec.category() == asio::error::get_ssl_category() &&
           ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_APPLICATION_DATA_AFTER_CLOSE_NOTIFY;
}

void teardown(beast::role_type role, tls_stream& stream, error_code& ec)
{
    using beast::websocket::teardown;
    // The cast to the base class selects the library's overload. Passing the stream as it is would
    // match this function again and recurse without end.
    teardown(role, static_cast<beast::ssl_stream<beast::tcp_stream>&>(stream), ec);
    if (is_unclean_peer_shutdown(ec)) ec = {};
}

boost::json::value make_subscribe_message(const crypto_feed_options& settings)
{
    boost::json::array channels;
    // Orders and trades both come from "full", so it is added once for either or both. Trades and
    // ticker give ["full","ticker"]; with all three switches off the array is empty.
    if (settings.capture_orders || settings.capture_trades) channels.emplace_back("full");
    if (settings.capture_ticker) channels.emplace_back("ticker");
    boost::json::object msg;
    msg["type"] = "subscribe";
    msg["product_ids"] = boost::json::array{boost::json::string{settings.product}};
    msg["channels"] = std::move(channels);
    return msg;
}

// Members are built in the order of their declaration: the executor before the resolver and the
// websocket that use it, and the ring before the writer that gets its address. On destruction the
// writer goes first, while the ring still exists.
stream::stream(const crypto_feed_options& settings, asio::io_context& ioc, asio::ssl::context& tls)
    : zdr::util::service{"websocket streamer"},
      settings_{settings},
      executor_{asio::make_strand(ioc)},
      resolver_{executor_},
      ws_{executor_, tls},
      writer_{settings_, &ring_}
{
    websocket::stream_base::timeout opt{};
    opt.handshake_timeout = timer_duration(settings_.handshake_timeout);
    // An idle time-out of zero means no limit, and the pings are then off as well. With a limit,
    // the pings keep a quiet but live connection from being taken for a dead one.
    opt.idle_timeout =
        settings_.idle_timeout.count() == 0 ? websocket::stream_base::none() : timer_duration(settings_.idle_timeout);
    opt.keep_alive_pings = settings_.idle_timeout.count() != 0;
    ws_.set_option(opt);
}

stream::~stream() = default;

message_buffer* stream::try_push(message_buffer* buffer)
{
    // Null means the push failed and the caller still owns the buffer. After a push that succeeded
    // the buffer belongs to the ring, and the caller goes on with the fresh one.
    if (!ring_.push(buffer)) return nullptr;
    return new message_buffer;
}

message_buffer* stream::dispatch(message_buffer* buffer)
{
    // The clock starts before the first attempt, so the warning gives the whole wait. A push that
    // succeeds after the third sleep logs one line of a little over 300 ms, in microseconds.
    const auto t0 = std::chrono::steady_clock::now();
    if (message_buffer* fresh = try_push(buffer)) return fresh;
    do {
        std::this_thread::sleep_for(stall_sleep);
    } while (!ring_.push(buffer));
    auto* fresh = new message_buffer;
    const auto t1 = std::chrono::steady_clock::now();
    log_message(level::warning, "warning - message dispatch stalled for {}",
                std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0));
    return fresh;
}

void stream::on_start(error_code& ec)
{
    running.exchange(false);
    failed.exchange(false);
    started.exchange(false);

    // The writer runs before any network step, so the ring has its consumer before the first
    // message can arrive. If it cannot run, the error goes back in ec and no connection is tried.
    writer_.run(ec);
    if (ec) return;

    log_message(level::info, "starting websocket streaming with a handshake timeout of {} and an idle timeout of {}",
                settings_.handshake_timeout, settings_.idle_timeout);

    // Set afresh from the settings at each start, because on_connect appends the port to it.
    host_ = settings_.websocket_host;
    resolver_.async_resolve(host_, settings_.websocket_port,
                            [self = shared_from_this()](error_code e, const tcp::resolver::results_type& results) {
                                self->on_resolve(e, results);
                            });
    // Success here means only that the lookup has begun; later errors reach fail, not the caller
    // of the start.
    ec.clear();
}

void stream::on_stop()
{
    running.exchange(false);
    failed.exchange(false);
    error_code close_error;
    if (ws_.is_open()) ws_.close(websocket::close_code::normal, close_error);
    // The writer goes down (and pushes its rows) whatever the close gave.
    writer_.stop();
    if (close_error) throw boost::system::system_error(close_error, "close");
}

void stream::fail(error_code ec, const char* step)
{
    // `started` keeps its value, so together with `failed` it tells a break after the first
    // message from a connection that never delivered one.
    running.exchange(false);
    failed.exchange(true);
    log_message(level::error, "error: {}: {}", step, ec.message());
}

void stream::on_resolve(error_code ec, const tcp::resolver::results_type& results)
{
    if (ec) return fail(ec, "resolve");

    beast::get_lowest_layer(ws_).expires_after(timer_duration(connect_timeout_));
    auto& tls_stream = ws_.next_layer();
    // The name is sent in the opening message of the TLS handshake, from which a server with
    // several hosts picks its certificate, so it must be set before on_connect begins that
    // handshake.
    if (!SSL_set_tlsext_host_name(tls_stream.native_handle(), settings_.websocket_host.c_str())) {
        const error_code sni{static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()};
        throw boost::system::system_error(sni);
    }
    // The certificate must be issued for the configured host (the bare name).
    tls_stream.set_verify_callback(asio::ssl::host_name_verification(settings_.websocket_host));

    beast::get_lowest_layer(ws_).async_connect(
        results, with_scalable_allocator(
                     [self = shared_from_this()](error_code e, const tcp::endpoint& ep) { self->on_connect(e, ep); }));
}

void stream::on_connect(error_code ec, const tcp::endpoint& endpoint)
{
    if (ec) return fail(ec, "connect");

    // The Host header of the websocket handshake carries the port.
    host_ += ':' + std::to_string(endpoint.port());
    // A new deadline, so the TLS handshake has the full time whatever the TCP connect used up.
    beast::get_lowest_layer(ws_).expires_after(timer_duration(connect_timeout_));
    ws_.next_layer().async_handshake(
        asio::ssl::stream_base::client,
        with_scalable_allocator([self = shared_from_this()](error_code e) { self->on_ssl_handshake(e); }));
}

void stream::on_ssl_handshake(error_code ec)
{
    if (ec) return fail(ec, "ssl_handshake");

    // From here the websocket's own time-outs apply. The deadline set for the TLS handshake would
    // otherwise still run and could end a healthy connection.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
        req.set(beast::http::field::user_agent, std::string{"Boost.Beast/359"} + " websocket-client-async-ssl");
    }));
    ws_.async_handshake(host_, "/",
                        with_scalable_allocator([self = shared_from_this()](error_code e) { self->on_handshake(e); }));
}

void stream::on_handshake(error_code ec)
{
    if (ec) return fail(ec, "handshake");

    // Kept in a member because the asynchronous write refers to the text without copying it; a
    // local string would be gone before the write ends.
    subscribe_text_ = boost::json::serialize(make_subscribe_message(settings_));
    auto buffer = std::make_unique<message_buffer>();
    ws_.text(true);
    ws_.async_write(
        asio::buffer(subscribe_text_),
        with_scalable_allocator([self = shared_from_this(), b = std::move(buffer)](
                                    error_code e, std::size_t n) mutable { self->on_write(std::move(b), e, n); }));
}

void stream::on_write(std::unique_ptr<message_buffer> buffer, error_code ec, std::size_t)
{
    if (ec) return fail(ec, "write");
    // The empty buffer of the write goes first: the writer reports it as an empty message.
    read_next(dispatch(buffer.release()));
}

void stream::on_read(std::unique_ptr<message_buffer> buffer, error_code ec, std::size_t)
{
    if (ec) return fail(ec, "read");
    // The flags are set before the dispatch, so they turn true even while it waits for room in the
    // ring.
    started.exchange(true);
    running.exchange(true);
    read_next(dispatch(buffer.release()));
}

void stream::read_next(message_buffer* fresh)
{
    // The handler owns the buffer until it hands it on: a handler destroyed
    // without being called (event loop torn down) frees it.
    std::unique_ptr<message_buffer> owned{fresh};
    // The buffer is named through the raw pointer because `owned` is moved into the handler within
    // the same call, and the order in which arguments are evaluated is not fixed. The move leaves
    // the heap object where it is, so the reference stays valid.
    ws_.async_read(*fresh, with_scalable_allocator(
                               [self = shared_from_this(), b = std::move(owned)](error_code e, std::size_t n) mutable {
                                   self->on_read(std::move(b), e, n);
                               }));
}

} // namespace zdr::finance::coinbase
