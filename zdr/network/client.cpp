/*
 * Talks to one endpoint over a framed session, with keys agreed in a handshake when credentials
 * are present. The blocking path runs from request() through connect() and handshake() to
 * exchange() and receive_reply(); async_connect() does the connecting part as a chain of callbacks
 * and shares build_hello() and check_reply() with it. Both paths leave their outcome in connected_
 * and channel_, which shutdown_socket() resets together. A failed send or receive on the blocking
 * path closes the session, so that the next request() connects and shakes hands afresh. A
 * request's reply that merely fails to decode leaves the connection open.
 */
#include "zdr/network/client.hpp"

#include <array>
#include <cstring>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/errc.hpp>
#include <sodium.h>

#include "zdr/log/log.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/network/timed_io.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::network::client {

namespace {

namespace errc = boost::system::errc;
using log::level;
using log::detail::log_message;
using serialization::byte_span;

// Handshake failures that only say the reply was malformed are reported as
// a failed authentication.
error_code map_handshake_error(const error_code& ec) noexcept
{
    if (ec.category() == zdr::serialization::serialization_category() || ec == zdr::network::error::spurious_data ||
        ec == zdr::network::error::data_corrupted)
        return zdr::crypto::error::authentication_failed;
    return ec;
}

bool is_key(const std::vector<std::uint8_t>& key) noexcept { return key.size() == channel_key_size; }

} // namespace

client::client(boost::asio::io_context& io, tcp_endpoint endpoint, std::int64_t timeout_ms, std::uint8_t body_mode,
               std::uint64_t max_input_size, std::uint64_t second_limit, std::uint8_t sealing,
               const security_context& security, const std::vector<std::uint8_t>& cluster_public_key,
               const char* context)
    : endpoint_{endpoint},
      body_mode_{body_mode},
      sealing_{sealing},
      security_{security},
      cluster_public_key_{cluster_public_key},
      session_{io, max_input_size, second_limit},
      timeout_ms_{timeout_ms},
      context_{context}
{
    log_message(level::detailed, "created a client for {} with a timeout of {}ms for context {}", endpoint_,
                timeout_ms_, context_);
}

// Wiped here as well as in shutdown_socket(), since a client may be destroyed while still
// connected.
client::~client() { crypto::wipe_key_state(channel_); }

// Tests presence only. A key of the wrong length still counts as present, so build_hello() rejects
// it and the connect fails instead of going on in the clear.
bool client::uses_secure_channel() const noexcept
{
    return !security_.user_secret_key.empty() && !security_.user_name.empty() && !cluster_public_key_.empty();
}

bool client::refuse_clear_channel()
{
    // Only sealing_ equal to 1 demands credentials; with another value a client without them
    // connects and skips the handshake.
    if (sealing_ != 1 || uses_secure_channel()) return false;
    log_message(level::error,
                "client {} - context {} - encryption is on but the user credentials or the cluster public key are "
                "missing: refusing to connect to {} in the clear",
                fmt::ptr(this), context_, endpoint_);
    return true;
}

error_code client::connect()
{
    // Lets request() call this before every exchange at no cost while the connection lasts.
    if (connected_) return {};
    if (refuse_clear_channel()) return zdr::crypto::error::security_disabled;
    if (auto ec = session_.connect(endpoint_, timeout_ms_)) {
        const std::string message = ec.message();
        log_message(level::debug, "socket {} - source {} - client could not connect to {} ({})", fmt::ptr(&session_),
                    context_, endpoint_, message);
        session_.close();
        return ec;
    }
    if (auto ec = session_.set_timeout(timeout_ms_)) {
        session_.close();
        return ec;
    }
    // Set before the handshake, because shutdown_socket() does nothing while this is false and a
    // failed handshake relies on it to close the session.
    connected_ = true;
    if (!uses_secure_channel()) return {};
    return map_handshake_error(handshake());
}

// Builds the hello in three parts: the user name in a block sealed to the cluster's public key, a
// nonce, and the client's key-exchange public key boxed under that nonce. The buffer comes back at
// full size even on failure, so callers must test the error code before sending it.
std::pair<std::shared_ptr<buffer>, error_code> client::build_hello(const security_context& security,
                                                                   const std::vector<std::uint8_t>& cluster_public_key)
{
    auto hello = make_shared_buffer();
    hello->resize(hello_size);
    // libsodium reads keys of fixed length through bare pointers, so a shorter vector would be
    // read past its end.
    if (!is_key(cluster_public_key) || !is_key(security.user_secret_key) || !is_key(security.kx_public_key))
        return {hello, zdr::crypto::error::invalid_key};
    if (security.user_name.empty() || security.user_name.size() > max_user_name_size)
        return {hello, errc::make_error_code(errc::invalid_argument)};

    // The whole block is random at first, then byte 7 takes the name's length and the name follows
    // from byte 8. For "alice", byte 7 is 5 and bytes 8 to 12 hold the name; the rest stays random
    // padding, so the block has the same size for every name.
    std::array<std::uint8_t, user_block_size> block;
    randombytes_buf(block.data(), block.size());
    block[7] = static_cast<std::uint8_t>(security.user_name.size());
    std::memcpy(block.data() + 8, security.user_name.data(), security.user_name.size());
    std::uint8_t* out = hello->data();
    const int sealed = crypto_box_seal(out, block.data(), block.size(), cluster_public_key.data());
    // The plain block is wiped before the result is tested, so that both outcomes leave no copy on
    // the stack.
    sodium_memzero(block.data(), block.size());
    if (sealed != 0) return {hello, zdr::crypto::error::internal};
    randombytes_buf(out + hello_nonce_offset, hello_nonce_size);
    // Sealing hides the name but does not show who sent it. This box is made with the user's
    // secret key, so opening it ties the key-exchange key to that user.
    if (crypto_box_easy(out + hello_box_offset, security.kx_public_key.data(), security.kx_public_key.size(),
                        out + hello_nonce_offset, cluster_public_key.data(), security.user_secret_key.data()) != 0)
        return {hello, zdr::crypto::error::internal};
    return {hello, {}};
}

// Checks the node's answer, which has the size and layout of the hello, and derives the session
// keys from it. The channel is not touched until the identity and the boxed key have both been
// accepted; on success the node's name is returned.
std::pair<std::string, error_code> client::check_reply(const security_context& security, byte_span reply,
                                                       crypto::key_state& channel,
                                                       const std::vector<std::uint8_t>& cluster_public_key)
{
    const error_code failed = zdr::crypto::error::authentication_failed;
    if (reply.size() != hello_size) return {{}, failed};
    if (!is_key(security.user_public_key) || !is_key(security.user_secret_key) || !is_key(security.kx_public_key) ||
        !is_key(security.kx_secret_key))
        return {{}, failed};

    std::array<std::uint8_t, user_block_size> block;
    if (crypto_box_seal_open(block.data(), reply.data(), sealed_block_size, security.user_public_key.data(),
                             security.user_secret_key.data()) != 0)
        return {{}, failed};
    // The length comes from the peer and one byte can say up to 255, so it is bounded before the
    // name is read out of the block.
    const std::size_t n = block[7];
    if (n > max_user_name_size) return {{}, failed};
    std::string name(reinterpret_cast<const char*>(block.data() + 8), n);
    if (name != server_identity) return {{}, failed};
    if (!is_key(cluster_public_key)) return {{}, failed};

    std::array<std::uint8_t, crypto_kx_PUBLICKEYBYTES> node_kx;
    // Anyone who knows the user's public key can make a sealed block, so the name alone proves
    // nothing. Opening this box with the cluster's public key shows that the holder of the
    // cluster's secret key sent the node's key.
    if (crypto_box_open_easy(node_kx.data(), reply.data() + hello_box_offset, hello_size - hello_box_offset,
                             reply.data() + hello_nonce_offset, cluster_public_key.data(),
                             security.user_secret_key.data()) != 0)
        return {{}, failed};

    crypto::wipe_key_state(channel);
    // This is the client half of the exchange, receive key first and send key second; the node
    // must run the server half for the two directions to match.
    if (crypto_kx_client_session_keys(channel.receive_key.data(), channel.send_key.data(),
                                      security.kx_public_key.data(), security.kx_secret_key.data(),
                                      node_kx.data()) != 0) {
        crypto::wipe_key_state(channel);
        return {{}, zdr::crypto::error::invalid_key};
    }
    randombytes_buf(channel.send_nonce.data(), channel.send_nonce.size());
    // Set last, once both keys and the starting nonce are in place, because decode_reply() takes
    // this flag as leave to use them.
    channel.secure = true;
    return {std::move(name), {}};
}

error_code client::handshake()
{
    auto [hello, ec] = build_hello(security_, cluster_public_key_);
    if (ec) {
        shutdown_socket();
        return ec;
    }
    raw_reply reply = exchange_raw(hello->span());
    // A failed send or receive has already closed the socket, and closing again does nothing. A
    // reply that arrived but did not decode has not, so the call below is needed for that case.
    if (reply.error) {
        shutdown_socket();
        return reply.error;
    }
    auto [name, check] = check_reply(security_, reply.payload, channel_, cluster_public_key_);
    if (check) {
        shutdown_socket();
        return check;
    }
    log_message(level::detailed, "client {} - context {} - secure channel established with {}", fmt::ptr(this),
                context_, name);
    return {};
}

// May be called repeatedly. Keys belong to one connection and go with it, while sealing_ and
// body_mode_ stay, so a client that has switched to sealing still seals after reconnecting.
void client::shutdown_socket() noexcept
{
    if (!connected_) return;
    session_.close();
    crypto::wipe_key_state(channel_);
    connected_ = false;
}

void client::switch_to_sealing() noexcept
{
    // The mode for no body treatment becomes the stored mode; whatever else was set becomes zstd.
    body_mode_ = body_mode_ == body_mode_none ? body_mode_stored : body_mode_zstd;
    sealing_ = 1;
}

void client::fail_send(const error_code& ec)
{
    const std::string message = ec.message();
    log_message(level::error, "client {} - context {} - could not send the data: {} (timeout {}ms)", fmt::ptr(this),
                context_, message, timeout_ms_);
    // Part of a frame may already have gone out, after which the peer could not tell where the
    // next one starts.
    shutdown_socket();
}

void client::fail_receive(const error_code& ec)
{
    // A receive that the socket's own closing aborted is no news.
    if (!is_operation_aborted(ec)) {
        const std::string message = ec.message();
        log_message(level::debug, "client {} - context {} - could not receive the data: {} (timeout {}ms)",
                    fmt::ptr(this), context_, message, timeout_ms_);
    }
    // The connection cannot be kept after a time-out: the late reply would be read as the answer
    // to the next request.
    shutdown_socket();
}

error_code client::send_raw(byte_span payload)
{
    const error_code ec = session_.send_raw_frame(send_keys(), body_mode_, payload);
    if (ec) fail_send(ec);
    return ec;
}

raw_reply client::exchange_raw(byte_span payload)
{
    raw_reply out;
    // Assigns and tests in one step; on failure send_raw() has already logged the error and closed
    // the socket.
    if ((out.error = send_raw(payload))) return out;
    std::shared_ptr<buffer> frame;
    if (auto ec = session_.receive_frame(frame)) {
        fail_receive(ec);
        out.error = ec;
        return out;
    }
    return decode_raw_reply(std::move(frame));
}

void client::log_undecoded_reply(const error_code& error, std::size_t spurious)
{
    // A nonzero count takes precedence, and the error's own text is then not logged.
    if (spurious != 0) {
        log_message(level::warning,
                    "client {} - context {} - cannot decode reply from peer {}: spurious data ({} bytes)",
                    fmt::ptr(this), context_, session_.peer_text(), spurious);
        return;
    }
    const std::string message = error.message();
    log_message(level::warning, "client {} - context {} - cannot decode reply from peer {}: {}", fmt::ptr(this),
                context_, session_.peer_text(), message);
}

raw_reply client::decode_raw_reply(std::shared_ptr<const buffer> frame)
{
    raw_reply out = decode_raw_frame(std::move(frame), session_.max_input_size);
    if (out.error) log_undecoded_reply(out.error, out.spurious);
    return out;
}

request_result client::decode_reply(std::shared_ptr<const buffer> frame, chord::chord_message& reply)
{
    // Keys are handed over only when the handshake has completed and sealing is on. With sealing_
    // at 0 the frame is decoded without keys even if the channel has them, and receive_reply()
    // deals with the failure a sealed answer then causes.
    crypto::key_state* keys = channel_.secure && sealing_ == 1 ? &channel_ : nullptr;
    decoded_reply d = decode_reply_frame(std::move(frame), keys, session_.buffers(), session_.max_input_size, reply,
                                         &session_.pool(), session_.take_arrival());
    if (d.error) {
        log_undecoded_reply(d.error, d.spurious);
        return {d.error, {}};
    }
    return {{}, std::move(d.buffer)};
}

error_code client::send_request(const chord::chord_message& request)
{
    const error_code ec = session_.send_frame(send_keys(), body_mode_, request);
    if (ec) fail_send(ec);
    return ec;
}

request_result client::request(const chord::chord_message& request, chord::chord_message& reply)
{
    if (auto ec = connect()) return {ec, {}};
    return exchange(request, reply, true);
}

request_result client::exchange(const chord::chord_message& request, chord::chord_message& reply, bool first_attempt)
{
    if (auto ec = send_request(request)) return {ec, {}};
    return receive_reply(request, reply, first_attempt);
}

request_result client::receive_reply(const chord::chord_message& request, chord::chord_message& reply,
                                     bool first_attempt)
{
    std::shared_ptr<buffer> frame;
    if (auto ec = session_.receive_frame(frame, open_keys())) {
        fail_receive(ec);
        return {ec, {}};
    }
    // The frame is shared with the decoder, not moved into it, because the test below may need to
    // open the same frame again.
    request_result result = decode_reply(frame, reply);
    // A node that seals its traffic answers an unsealed request sealed: when
    // the reply opens with our keys, seal from now on and ask once more.
    if (result.error && first_attempt && sealing_ == 0 && channel_.secure &&
        !open_received_frame(*frame, channel_, session_.buffers(), session_.max_input_size)) {
        switch_to_sealing();
        // Sends the same request a second time. Passing false, with sealing_ now 1, stops a
        // further repeat, so one call sends a request at most twice.
        return exchange(request, reply, false);
    }
    return result;
}

// ------------------------------------------------------------------ asynchronous connect

struct client::async_connect_state {
    // Each pending callback holds the state, and the state holds the client, so neither can go
    // away before the last callback has run.
    std::shared_ptr<client> self;
    completion done;
    boost::asio::steady_timer timer;
    // Kept here because the asynchronous send is given only a span of these bytes, which must stay
    // valid until it completes.
    std::shared_ptr<buffer> hello;
    bool expired = false;
    bool finished = false;

    async_connect_state(std::shared_ptr<client> c, completion d)
        : self{std::move(c)}, done{std::move(d)}, timer{self->session_.strand()}
    {}

    // Runs on the session's strand; reports the outcome once.
    void finish(error_code ec)
    {
        // A time-out and a failing operation can both lead here; the first to arrive decides and
        // later calls are ignored.
        if (finished) return;
        finished = true;
        timer.cancel();
        // On expiry the timer closes the session, and the pending operation then fails because of
        // that closing. The caller is told of the time-out instead.
        if (expired && ec) ec = timed_io::timed_out();
        if (ec) {
            self->shutdown_socket();
            // shutdown_socket() returns early when the connect itself never succeeded, so the
            // session is closed here for that case.
            self->session_.close();
        }
        if (done) done(ec);
    }

    // Closes the session once `ms` pass before the connect and handshake end.
    static void arm_timer(const std::shared_ptr<async_connect_state>& state, std::int64_t ms)
    {
        state->timer.expires_after(std::chrono::milliseconds{ms});
        state->timer.async_wait([state](const error_code& ec) {
            // Cancelling does not recall a handler that is already queued, so finished is tested
            // as well as the error code.
            if (ec || state->finished) return;
            state->expired = true;
            state->self->session_.close();
        });
    }
};

void client::async_connect(completion done)
{
    // shared_from_this() requires the client to be owned by a shared_ptr already.
    auto state = std::make_shared<async_connect_state>(shared_from_this(), std::move(done));
    // Everything from here on is started from the session's strand, where the timer's handler runs
    // too, so the flags in the state need no lock.
    boost::asio::post(session_.strand(), [state] {
        client& c = *state->self;
        if (c.refuse_clear_channel()) {
            state->finish(zdr::crypto::error::security_disabled);
            return;
        }
        const bool secure = c.uses_secure_channel();
        // The hello is built before connecting, so unusable keys or a bad user name are reported
        // without opening a socket.
        if (secure) {
            auto [hello, ec] = build_hello(c.security_, c.cluster_public_key_);
            if (ec) {
                state->finish(map_handshake_error(ec));
                return;
            }
            state->hello = std::move(hello);
        }
        // One timer covers the connect, the hello and its reply together; 0 or less sets no limit.
        if (c.timeout_ms_ > 0) async_connect_state::arm_timer(state, c.timeout_ms_);
        c.session_.async_connect(c.endpoint_, [state, secure](const error_code& ec) {
            client& c = *state->self;
            if (ec) {
                state->finish(ec);
                return;
            }
            // As in connect(), this precedes the handshake so that finish() can undo the
            // connection and wipe the keys if a later step fails.
            c.connected_ = true;
            if (!secure) {
                state->finish({});
                return;
            }
            c.async_send_hello(state);
        });
    });
}

void client::async_send_hello(const std::shared_ptr<async_connect_state>& state)
{
    // No keys are passed: the hello goes out before there are session keys, and its secret parts
    // are already encrypted.
    session_.async_send_raw_frame(nullptr, body_mode_, state->hello->span(), [state](const error_code& ec) {
        client& c = *state->self;
        if (ec) {
            if (!is_operation_aborted(ec)) {
                const std::string message = ec.message();
                log_message(level::debug, "did not return client {} because we could not send the data: {}", c.context_,
                            message);
            }
            state->finish(ec);
            return;
        }
        c.session_.async_receive_frame([state](const error_code& ec, std::shared_ptr<buffer> frame) {
            client& c = *state->self;
            if (ec) {
                const std::string message = ec.message();
                log_message(level::debug, "did not return client {} because we could not receive the data: {}",
                            c.context_, message);
                state->finish(ec);
                return;
            }
            c.on_async_handshake(state, c.decode_raw_reply(std::move(frame)));
        });
    });
}

void client::on_async_handshake(const std::shared_ptr<async_connect_state>& state, raw_reply reply)
{
    if (reply.error) {
        const std::string message = reply.error.message();
        log_message(level::debug, "did not return client {} because we could not decode the data: {}", context_,
                    message);
        state->finish(reply.error);
        return;
    }
    // On success this has filled channel_, so the session keys are ready before the completion is
    // called. On failure finish() closes the session and wipes them.
    auto [name, ec] = check_reply(security_, reply.payload, channel_, cluster_public_key_);
    if (!ec)
        log_message(level::detailed, "client {} - context {} - secure channel established with {}", fmt::ptr(this),
                    context_, name);
    state->finish(ec);
}

} // namespace zdr::network::client
