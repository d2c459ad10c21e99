// zdr::network::client::client: one TCP connection of one context (the
// "sync" or "async" pool) to one node, with its secure channel.
//
// Handshake (when the handle holds a user name, a user secret key and the
// cluster public key), right after the TCP connection is made; each side
// sends one raw payload of 248 bytes:
//
//   client hello
//     offset 0    176  sealed box (crypto_box_seal) of the user block, to the
//                      cluster public key
//     offset 176   24  nonce, random
//     offset 200   48  crypto_box_easy of the client's key-exchange public key
//                      under that nonce, the cluster public key and the user
//                      secret key
//   user block (128 bytes): random, with byte 7 the length n of the user name
//   (at most 120) and the name from byte 8
//
//   node reply: the same layout; the sealed box holds the node block (byte 7
//   the name length, the name from byte 8, which must be the 12-byte server
//   identity) sealed to the user public key, and the boxed key is the node's
//   key-exchange public key (opened with the cluster public key and the user
//   secret key).
//
// The session keys come from crypto_kx_client_session_keys (receive key, then
// transmit key); the send nonce starts at 32 random bytes. A reply of another
// size, a box that does not open, another identity or a missing cluster key
// is crypto error 2 ("authentication failed"); a failed key exchange crypto
// error 1.
//
// Raw frames (the handshake's): the body is a varint length and the payload,
// laid out by the client's body mode; never sealed.
//
// A client is used by one request at a time; no lock is taken inside it.
// Every failure after the TCP connection ends with shutdown_socket, which
// closes the socket and wipes the channel state. A client that failed is not
// reused: its pool drops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "zdr/chord/messages.hpp"
#include "zdr/network/reply_decoding.hpp"
#include "zdr/network/security_context.hpp"
#include "zdr/network/session.hpp"
#include "zdr/protocol/sealing.hpp"
#include "zdr/serialization/buffer.hpp"

namespace zdr::network::client {

using error_code = boost::system::error_code;
using tcp_endpoint = boost::asio::ip::tcp::endpoint;

inline constexpr std::size_t hello_size = 248;
inline constexpr std::size_t sealed_block_size = 176;
inline constexpr std::size_t user_block_size = 128;
inline constexpr std::size_t hello_nonce_offset = 176;
inline constexpr std::size_t hello_nonce_size = 24;
inline constexpr std::size_t hello_box_offset = 200;

// The identity every node proves in its handshake reply: 12 bytes, the same
// in every client and node.
inline constexpr std::string_view server_identity = "zandora node";
static_assert(server_identity.size() == 12);

// Body modes (the values of the body compression): 1 none (version-48
// frames), 2 LZ4, 3 Zstandard, 4 stored (sealing without compression).
inline constexpr std::uint8_t body_mode_none = 1;
inline constexpr std::uint8_t body_mode_lz4 = 2;
inline constexpr std::uint8_t body_mode_zstd = 3;
inline constexpr std::uint8_t body_mode_stored = 4;

struct request_result {
    error_code error;
    std::shared_ptr<const zdr::buffer> buffer; // what the decoded reply refers to; empty on failure
};

class client : public std::enable_shared_from_this<client> {
public:
    using completion = std::function<void(error_code)>;

    client(boost::asio::io_context& io, tcp_endpoint endpoint, std::int64_t timeout_ms, std::uint8_t body_mode,
           std::uint64_t max_input_size, std::uint64_t second_limit, std::uint8_t sealing,
           const security_context& security, const std::vector<std::uint8_t>& cluster_public_key, const char* context);
    ~client();
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    // User name, user secret key and cluster public key all present.
    [[nodiscard]] bool uses_secure_channel() const noexcept;

    // Blocking connect, bounded by the time-out, then the handshake when the
    // channel is secure; success at once when already connected. A client
    // that must seal but cannot run a handshake (credentials or cluster key
    // missing) refuses to connect with crypto error 3 instead of sending in
    // the clear. Handshake errors of the serialization category and network
    // errors 4 and 5 become crypto error 2.
    [[nodiscard]] error_code connect();
    // The asynchronous twin, bounded by the same time-out (a connect or
    // handshake still running then fails with ETIMEDOUT); the completion runs
    // on an event-loop thread. Called only while not connected.
    void async_connect(completion done);

    [[nodiscard]] static std::pair<std::shared_ptr<buffer>, error_code>
    build_hello(const security_context& security, const std::vector<std::uint8_t>& cluster_public_key);
    [[nodiscard]] error_code handshake();
    // Checks the node's reply payload and fills the channel state; returns the
    // node's name.
    [[nodiscard]] static std::pair<std::string, error_code>
    check_reply(const security_context& security, serialization::byte_span reply, crypto::key_state& channel,
                const std::vector<std::uint8_t>& cluster_public_key);

    void shutdown_socket() noexcept;
    // Body mode 1 becomes 4, any other 3; the sealing flag becomes 1.
    void switch_to_sealing() noexcept;

    [[nodiscard]] error_code send_raw(serialization::byte_span payload);
    [[nodiscard]] raw_reply exchange_raw(serialization::byte_span payload);
    [[nodiscard]] raw_reply decode_raw_reply(std::shared_ptr<const buffer> frame);

    // Synchronous request: connect when needed, then exchange.
    [[nodiscard]] request_result request(const chord::chord_message& request, chord::chord_message& reply);
    [[nodiscard]] request_result exchange(const chord::chord_message& request, chord::chord_message& reply,
                                          bool first_attempt);
    [[nodiscard]] error_code send_request(const chord::chord_message& request);
    // The second half of an exchange whose request send_request wrote: one
    // reply frame read and decoded (asked once more, sealed, as exchange
    // does when the node answered an unsealed first attempt sealed).
    [[nodiscard]] request_result receive_reply(const chord::chord_message& request, chord::chord_message& reply,
                                               bool first_attempt);
    // Decodes one received reply frame into `reply`, logging failures.
    [[nodiscard]] request_result decode_reply(std::shared_ptr<const buffer> frame, chord::chord_message& reply);

    [[nodiscard]] const tcp_endpoint& endpoint() const noexcept { return endpoint_; }
    // Read off the client's strand too (a batch starting on another
    // client's loop asks every client of the batch): atomic for that.
    [[nodiscard]] bool connected() const noexcept { return connected_.load(std::memory_order_acquire); }
    [[nodiscard]] std::uint8_t body_mode() const noexcept { return body_mode_; }
    [[nodiscard]] std::uint8_t sealing() const noexcept { return sealing_; }
    [[nodiscard]] std::int64_t timeout() const noexcept { return timeout_ms_; }
    void set_timeout(std::int64_t ms) noexcept { timeout_ms_ = ms; }
    [[nodiscard]] const char* context() const noexcept { return context_; }
    void set_context(const char* context) noexcept { context_ = context; }
    [[nodiscard]] network::session& session() noexcept { return session_; }
    [[nodiscard]] crypto::key_state& channel() noexcept { return channel_; }
    // The channel state frames are written with: the client's own while it
    // seals, else none (plain).
    [[nodiscard]] crypto::key_state* send_keys() noexcept { return sealing_ == 1 ? &channel_ : nullptr; }
    // The keys a reply is opened with as it arrives, when decode_reply will
    // open it with them (the channel is secure and replies are sealed).
    [[nodiscard]] const crypto::key_state* open_keys() const noexcept
    {
        return channel_.secure && sealing_ == 1 ? &channel_ : nullptr;
    }

private:
    struct async_connect_state;
    // The secure channel's hello sent and the node's answer read, then
    // on_async_handshake.
    void async_send_hello(const std::shared_ptr<async_connect_state>& state);
    void on_async_handshake(const std::shared_ptr<async_connect_state>& state, raw_reply reply);
    [[nodiscard]] bool refuse_clear_channel();
    // The warning of a reply frame that did not decode.
    void log_undecoded_reply(const error_code& error, std::size_t spurious);
    // A send or receive that failed: logged, then the socket shut.
    void fail_send(const error_code& ec);
    void fail_receive(const error_code& ec);

    tcp_endpoint endpoint_;
    std::atomic<bool> connected_{false};
    std::uint8_t body_mode_;
    std::uint8_t sealing_;
    const security_context& security_;
    const std::vector<std::uint8_t>& cluster_public_key_;
    network::session session_;
    std::int64_t timeout_ms_;
    crypto::key_state channel_;
    const char* context_;
};

} // namespace zdr::network::client
