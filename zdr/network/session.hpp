// zdr::network::session: the TCP socket of one network client, with the
// limits and reusable work buffers that writing and reading frames need.
//
// A session writes one request frame and reads one reply frame at a time
// (the buffers are reused and the gather list points into them), so it is
// used by one request at a time; its client is handed out exclusively by a
// pool. Blocking calls run on the caller's thread and are bounded by the
// session's time-out (timed_io.hpp): a send or a receive of one whole frame
// must finish within it. Asynchronous calls complete on an event-loop
// thread.
//
// Receiving a frame: the first read asks for at most 1500 bytes; once the
// frame header is complete (12 bytes for version 48, the compression header
// for version 49) the frame length L is known and checked against the
// maximum input size (over it: "received a {} request - the configured
// maximum is {}" and network error 7). A frame longer than whole_room_limit
// is received into a mapping (buffer::mapped) that grows with the bytes that
// actually arrive, in reads of at most 1 MiB, to at most two reads beyond
// them, never to a length the peer only announced, and without copying the
// bytes at a growth; with a receive pool the mapping is the largest storage
// the pool kept (memory the process holds already, whose pages are there),
// else a new one. The frame is cut to L at the end (extra bytes are
// dropped).
// A frame of 1 MiB to whole_room_limit is received into storage of the
// session's receive pool (receive_pool.hpp; a client pool gives the sessions
// of one endpoint one pool): the bytes of its header move
// there once, every later read lands in place, and the storage comes back
// to the pool when the reply is let go. A receive given the channel's keys
// opens a sealed frame as it arrives (sealed_arrival.hpp): each read's cipher
// text is decrypted in place right after the read, the tag checked once the
// last byte is in, and the frame's decoding told through take_arrival().
//
// Log lines begin "session {}:{}" (the session's address, the socket
// handle). Operation aborted (ECANCELED, what closing a socket gives pending
// operations) is never logged here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/uio.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include "zdr/chord/messages.hpp"
#include "zdr/network/receive_pool.hpp"
#include "zdr/network/timed_io.hpp"
#include "zdr/protocol/compressed_frame.hpp"
#include "zdr/protocol/frame.hpp"
#include "zdr/protocol/sealed_arrival.hpp"
#include "zdr/protocol/sealing.hpp"
#include "zdr/serialization/buffer.hpp"

namespace zdr::network {

using error_code = boost::system::error_code;
using tcp_endpoint = boost::asio::ip::tcp::endpoint;

inline constexpr std::size_t first_read_size = 1500;
inline constexpr std::size_t max_read_size = 1024 * 1024;
inline constexpr std::uint64_t default_max_input_size = 268435456; // 256 MiB
// The longest frame whose room is made at once from its announced length:
// the room is address space, its pages are only touched as the bytes
// arrive, while a frame of a hundred MB (a node's part of a SELECT of ten
// million rows) that grew with its reads was copied three times over into
// fresh pages. Longer announced lengths still get their room as the bytes
// come.
inline constexpr std::uint64_t whole_room_limit = 128 * 1024 * 1024;

// The state of reading one frame, shared by the blocking and the
// asynchronous receive.
class frame_reader {
public:
    explicit frame_reader(std::uint64_t max_input_size, std::shared_ptr<receive_pool> pool = {});

    // Opens a sealed frame in place as its bytes arrive (sealed_arrival.hpp),
    // with `keys`' receive key; call before the first bytes.
    void open_on_arrival(const crypto::key_state& keys) { arrival_.emplace(keys); }
    // What opening on arrival left for the frame's decoding (a null frame
    // when the frame was not opened on arrival).
    [[nodiscard]] protocol::arrival_record arrival() const noexcept
    {
        return arrival_ && done() ? arrival_->record(*buffer_) : protocol::arrival_record{};
    }

    // Where the next read goes (never empty while !done()).
    [[nodiscard]] std::pair<std::uint8_t*, std::size_t> next_read();
    // Records n > 0 bytes read; an error ends the frame.
    [[nodiscard]] error_code on_bytes(std::size_t n);
    [[nodiscard]] bool done() const noexcept { return frame_length_ != 0 && received_ >= frame_length_; }
    [[nodiscard]] std::shared_ptr<buffer>& frame() noexcept { return buffer_; }
    [[nodiscard]] std::size_t received() const noexcept { return received_; }

private:
    std::shared_ptr<buffer> buffer_;
    std::shared_ptr<receive_pool> pool_;
    std::uint64_t max_;
    std::uint64_t target_ = first_read_size;
    std::uint64_t frame_length_ = 0;
    std::size_t received_ = 0;
    // The start of the last room step next_read looked at for fresh pages.
    const std::uint8_t* examined_step_ = nullptr;
    std::optional<protocol::sealed_arrival> arrival_;
};

class session {
public:
    using completion = std::function<void(error_code)>;
    using read_completion = std::function<void(error_code, std::shared_ptr<buffer>)>;

    session(boost::asio::io_context& io, std::uint64_t max_input_size, std::uint64_t second_limit);
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // Opens a socket of the endpoint's family when none is open and connects
    // it within `limit` (none when 0 or less), then sets the options.
    [[nodiscard]] error_code connect(const tcp_endpoint& endpoint, std::int64_t limit_ms);
    void async_connect(const tcp_endpoint& endpoint, completion done);

    // No-delay on; debug, keep-alive, linger and address reuse off. A failure
    // is logged and the connection goes on.
    void set_options() noexcept;
    // Time limit of each blocking send and receive; 0 is invalid argument.
    [[nodiscard]] error_code set_timeout(std::int64_t ms);
    [[nodiscard]] std::int64_t timeout() const noexcept { return timeout_ms_; }

    [[nodiscard]] std::pair<tcp_endpoint, error_code> remote_endpoint();
    [[nodiscard]] std::pair<tcp_endpoint, error_code> local_endpoint();
    // "socket closed", "unknown" or the peer's endpoint text.
    [[nodiscard]] std::string peer_text();
    [[nodiscard]] int native_handle() noexcept;
    [[nodiscard]] bool is_open() const noexcept { return socket_.is_open(); }

    // Blocking write of one frame. With a key state that holds keys the frame
    // is sealed (body mode 1 then fails with protocol error 2); otherwise it
    // is plain, version 48 for body mode 1 and 49 with the body compressed
    // for 2, 3 and 4. Null keys: plain.
    [[nodiscard]] error_code send_frame(crypto::key_state* keys, std::uint8_t body_mode,
                                        const chord::chord_message& request);
    // The same for an already serialized payload (varint length and bytes).
    [[nodiscard]] error_code send_raw_frame(crypto::key_state* keys, std::uint8_t body_mode,
                                            serialization::byte_span payload);
    // Blocking read of one frame; `out` receives the buffer also on failure.
    // With keys (the channel's, when replies are sealed and the frame is
    // decoded right away with them), a sealed frame is opened in place as
    // it arrives and take_arrival() tells its decoding so.
    [[nodiscard]] error_code receive_frame(std::shared_ptr<buffer>& out, const crypto::key_state* open_with = nullptr);

    // Asynchronous forms; the completion runs on an event-loop thread. The
    // write reports through on_write, the read through on_read.
    void async_send_frame(crypto::key_state* keys, std::uint8_t body_mode, const chord::chord_message& request,
                          completion done);
    // A message compressed beforehand (protocol/compressed_frame.hpp): only
    // its frame is built here, sealed with `keys` on a secure session. `m`
    // and what its spans refer to must stay valid until `done` runs.
    void async_send_compressed_frame(crypto::key_state* keys, const protocol::compressed_message& m, completion done);
    void async_send_raw_frame(crypto::key_state* keys, std::uint8_t body_mode, serialization::byte_span payload,
                              completion done);
    void async_receive_frame(read_completion done);
    void async_receive_frame(const crypto::key_state* open_with, read_completion done);

    // The record of the last frame received that was opened on arrival,
    // handed out once (then a null frame); every receive starts a new one.
    [[nodiscard]] protocol::arrival_record take_arrival() noexcept { return std::exchange(arrival_, {}); }

    void on_connect(const error_code& ec, const completion& done);
    void on_write(const completion& done, const error_code& ec, std::size_t written, std::size_t requested);
    void on_read(const read_completion& done, std::shared_ptr<buffer> frame, const error_code& ec);

    // Shuts both directions down and closes the socket, ignoring errors;
    // pending asynchronous operations complete with operation aborted.
    void close() noexcept;

    [[nodiscard]] protocol::frame_buffers& buffers() noexcept { return buffers_; }
    // Where large received frames and opened replies take their storage.
    [[nodiscard]] receive_pool& pool() noexcept { return *pool_; }
    // Takes the storage of later receives from `pool` (shared with the other
    // sessions of the same endpoint); buffers already handed out go back to
    // the pool they came from. A null pool changes nothing.
    void share_pool(std::shared_ptr<receive_pool> pool) noexcept
    {
        if (pool != nullptr) pool_ = std::move(pool);
    }
    [[nodiscard]] boost::asio::ip::tcp::socket& socket() noexcept { return socket_; }
    // Every asynchronous completion of the session runs on this strand, so
    // that a time limit (a timer on the same strand) may close the socket
    // without racing the operation it ends.
    using strand_type = boost::asio::strand<boost::asio::io_context::executor_type>;
    [[nodiscard]] const strand_type& strand() const noexcept { return strand_; }

    std::uint64_t max_input_size;
    std::uint64_t second_limit; // kept beside the maximum; not read here

private:
    error_code open(const tcp_endpoint& endpoint);
    error_code write_gathered();
    void async_write_gathered(completion done);
    void continue_write(std::size_t requested, completion done);
    void read_next(std::shared_ptr<frame_reader> reader, read_completion done);

    strand_type strand_;
    boost::asio::ip::tcp::socket socket_;
    std::int64_t timeout_ms_ = 0;
    protocol::frame_buffers buffers_;
    std::shared_ptr<receive_pool> pool_ = receive_pool::make();
    protocol::frame_list list_;
    std::vector<boost::asio::const_buffer> async_buffers_;
    std::vector<iovec> iovecs_; // the spans of the write in progress, reused
    timed_io::gathered_progress write_progress_;
    protocol::arrival_record arrival_;
};

// True for the operation-aborted error that closing a socket gives.
[[nodiscard]] bool is_operation_aborted(const error_code& ec) noexcept;

// A byte count as "{n} {prefix}B" with binary prefixes (integer division).
[[nodiscard]] std::string size_text(std::uint64_t bytes);

} // namespace zdr::network
