#include "zdr/network/session.hpp"

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/errc.hpp>

#include "zdr/chord/wire.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/network/page_populate.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::network {

namespace {

// Reads of fewer bytes (a frame's last) are left to fault their few pages.
constexpr std::size_t populate_read_bytes = 64 * 1024;

namespace errc = boost::system::errc;
using log::level;
using log::detail::log_message;
using serialization::byte_span;

// Bytes the frame header occupies, once enough of it has arrived to tell:
// 0 while more bytes are needed. A wrong magic is known after 2 bytes, and
// any other version than 49 is judged on 12 bytes.
std::size_t header_bytes_needed(const std::uint8_t* p, std::size_t n) noexcept
{
    if (n < 2) return 0;
    if (static_cast<std::uint16_t>(p[0] | (p[1] << 8)) != protocol::frame_magic) return n;
    if (n < 4) return 0;
    const std::uint16_t version = static_cast<std::uint16_t>(p[2] | (p[3] << 8));
    if (version != protocol::version_compressed) return n >= protocol::plain_header_size ? n : 0;
    // Version 49: two bytes of compression header, then two varints.
    std::size_t pos = protocol::frame_header_size + 2;
    for (int varint = 0; varint < 2; ++varint) {
        std::size_t length = 0;
        for (;;) {
            if (pos >= n) return 0;
            const bool more = (p[pos++] & 0x80) != 0;
            if (++length > 10) return n; // malformed: let the header parser judge
            if (!more) break;
        }
    }
    return n;
}

void store_timeout(int fd, int option, std::int64_t ms, error_code& ec) noexcept
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0)
        ec = error_code{errno, boost::system::system_category()};
}

// A frame that could not be built: its code goes to `done` on the strand,
// as a failed write's would.
void post_build_failure(const session::strand_type& strand, error_code ec, session::completion done)
{
    boost::asio::post(strand, [ec, done = std::move(done)] {
        if (done) done(ec);
    });
}

// One end of the session's socket as `read` gives it; a failure is logged
// and comes back with an empty endpoint.
template <typename Read>
std::pair<tcp_endpoint, error_code> socket_end(session& s, const char* end, Read read)
{
    error_code ec;
    tcp_endpoint e = read(ec);
    if (ec) {
        const std::string message = ec.message();
        log_message(level::detailed, "session {}:{} - cannot get {} endpoint: {}", fmt::ptr(&s), s.native_handle(), end,
                    message);
        return {tcp_endpoint{}, ec};
    }
    return {e, {}};
}

} // namespace

// Frames of many spans go out as they are: the writes below take any number
// of spans, so the frame is never joined into one buffer first.
constexpr protocol::long_span_lists long_lists = protocol::long_span_lists::keep;

bool is_operation_aborted(const error_code& ec) noexcept { return ec == boost::asio::error::operation_aborted; }

std::string size_text(std::uint64_t bytes)
{
    static constexpr const char* prefixes[] = {" ", " Ki", " Mi", " Gi", " Ti", " Pi", " Ei", " Zi", " Yi"};
    std::size_t divisions = 0;
    while (bytes >= 1024 && divisions < 8) {
        bytes /= 1024;
        ++divisions;
    }
    return fmt::format("{}{}B", bytes, prefixes[divisions]);
}

// ------------------------------------------------------------------ frame_reader

frame_reader::frame_reader(std::uint64_t max_input_size, std::shared_ptr<receive_pool> pool)
    : buffer_{make_shared_buffer()}, pool_{std::move(pool)}, max_{max_input_size}
{
    buffer_->resize(first_read_size);
}

std::pair<std::uint8_t*, std::size_t> frame_reader::next_read()
{
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(target_ - received_, max_read_size));
    if (buffer_->is_mapped() && buffer_->capacity() < received_ + want) {
        // A frame longer than whole_room_limit: room for two more reads at
        // most (whole pages), so that a length only announced holds nothing.
        // The mapping grows in place or moves; its bytes are not copied.
        constexpr std::size_t page = 4096;
        buffer_->reserve(std::max(received_ + want, (received_ + 2 * max_read_size) & ~(page - 1)));
    }
    if (buffer_->size() < received_ + want) buffer_->resize(received_ + want);
    std::uint8_t* const at = buffer_->data() + received_;
    // A large frame's fresh room is populated ahead of its reads
    // (page_populate.hpp): the copy out of the socket otherwise faults its
    // pages in one exception each, on this thread. The room goes in steps of
    // a read's size, each populated once: when the read's last page is not
    // there, the step holding it (a read returns less than it asks, so the
    // next reads find that step there). Room kept from an earlier frame has
    // its pages.
    // A step is looked at once (the reads that end in it after the first
    // skip the page query): populated, it is all there; found there, it is
    // room kept from an earlier frame, whose few missing pages may fault.
    if (frame_length_ >= receive_pool::min_bytes && want >= populate_read_bytes) {
        const std::size_t step = (received_ + want - 1) / max_read_size * max_read_size;
        const std::uint8_t* const step_at = buffer_->data() + step;
        if (step_at != examined_step_) {
            examined_step_ = step_at;
            const std::size_t room = buffer_->capacity();
            if (!page_present(at + want - 1) && step < room)
                (void)populate_pages(buffer_->data() + step, std::min(max_read_size, room - step));
        }
    }
    return {at, want};
}

error_code frame_reader::on_bytes(std::size_t n)
{
    received_ += n;
    if (frame_length_ == 0) {
        if (header_bytes_needed(buffer_->data(), received_) == 0) return {};
        const protocol::frame_size_result size =
            protocol::frame_size(serialization::input_span{buffer_->data(), received_});
        if (size.error) return size.error;
        if (size.size > max_) {
            log_message(level::warning, "received a {} request - the configured maximum is {}", size_text(size.size),
                        size_text(max_));
            return zdr::network::error::input_buffer_too_small;
        }
        frame_length_ = size.size;
        target_ = size.size;
        // A frame of up to whole_room_limit bytes gets its room at once:
        // growing with the reads copied a 10 MB reply several times over
        // into fresh pages, most of a receive thread's time in a large
        // SELECT. A longer one is only announced so far, and its room keeps
        // following the bytes that arrive.
        if (frame_length_ <= whole_room_limit) {
            const auto length = static_cast<std::size_t>(frame_length_);
            if (pool_ != nullptr && length >= receive_pool::min_bytes) {
                // Kept storage whose pages are already there: the bytes so
                // far (a first read) move once, the rest arrive in place.
                std::shared_ptr<buffer> room = pool_->take_shared(length);
                room->append(buffer_->data(), received_);
                buffer_ = std::move(room);
            } else {
                buffer_->reserve(length);
            }
        } else {
            // Storage that grows without copies: the pool's largest kept
            // storage (memory the process holds already, its pages there),
            // else a new mapping with room for one read.
            const std::size_t first_room = received_ + max_read_size;
            std::shared_ptr<buffer> room;
            if (pool_ != nullptr) {
                room = pool_->hold(pool_->take_largest(first_room));
            } else {
                room = make_shared_buffer();
                *room = buffer::mapped(first_room);
            }
            room->append(buffer_->data(), received_);
            buffer_ = std::move(room);
        }
    }
    if (received_ >= frame_length_) {
        received_ = static_cast<std::size_t>(frame_length_);
        buffer_->resize(received_);
    }
    // The cipher text just read is opened while it is still in the cache.
    if (arrival_) arrival_->advance(buffer_->data(), received_, frame_length_);
    return {};
}

// ------------------------------------------------------------------ session

session::session(boost::asio::io_context& io, std::uint64_t max_input, std::uint64_t second)
    : max_input_size{max_input}, second_limit{second}, strand_{boost::asio::make_strand(io)}, socket_{strand_}
{}

session::~session() { close(); }

int session::native_handle() noexcept { return socket_.is_open() ? socket_.native_handle() : -1; }

error_code session::open(const tcp_endpoint& endpoint)
{
    if (socket_.is_open()) return {};
    error_code ec;
    socket_.open(endpoint.protocol(), ec);
    if (ec) return ec;
    // Blocking calls wait in poll() themselves (timed_io.hpp).
    socket_.non_blocking(true, ec);
    if (ec) socket_.close();
    return ec;
}

error_code session::connect(const tcp_endpoint& endpoint, std::int64_t limit_ms)
{
    if (auto ec = open(endpoint)) return ec;
    if (auto ec = timed_io::connect(socket_.native_handle(), endpoint.data(), static_cast<socklen_t>(endpoint.size()),
                                    step_limit(limit_ms)))
        return ec;
    set_options();
    auto [remote, ec] = remote_endpoint();
    if (ec) {
        const std::string message = ec.message();
        log_message(level::error, "session {}:{} - cannot connect and get remote endpoint: {}", fmt::ptr(this),
                    native_handle(), message);
        return ec;
    }
    log_message(level::detailed, "session {}:{} - connected to {}", fmt::ptr(this), native_handle(), remote);
    return {};
}

void session::async_connect(const tcp_endpoint& endpoint, completion done)
{
    if (auto ec = open(endpoint)) {
        boost::asio::post(strand_, [this, ec, done = std::move(done)] { on_connect(ec, done); });
        return;
    }
    socket_.async_connect(endpoint,
                          boost::asio::bind_executor(
                              strand_, [this, done = std::move(done)](const error_code& ec) { on_connect(ec, done); }));
}

void session::on_connect(const error_code& ec, const completion& done)
{
    if (ec) {
        const std::string message = ec.message();
        log_message(level::warning, "session {}:{} - cannot open connection: {}", fmt::ptr(this), native_handle(),
                    message);
        if (done) done(ec);
        return;
    }
    set_options();
    auto [remote, rec] = remote_endpoint();
    if (rec) {
        const std::string message = rec.message();
        log_message(level::warning, "session {}:{} - cannot open connection and get remote endpoint: {}",
                    fmt::ptr(this), native_handle(), message);
        if (done) done(rec);
        return;
    }
    log_message(level::detailed, "session {}:{} - connected to {}", fmt::ptr(this), native_handle(), remote);
    if (done) done({});
}

void session::set_options() noexcept
{
    using boost::asio::socket_base;
    error_code ec;
    socket_.set_option(boost::asio::ip::tcp::no_delay{true}, ec);
    if (!ec) socket_.set_option(socket_base::debug{false}, ec);
    if (!ec) socket_.set_option(socket_base::keep_alive{false}, ec);
    if (!ec) socket_.set_option(socket_base::linger{false, 0}, ec);
    if (!ec) socket_.set_option(socket_base::reuse_address{false}, ec);
    if (ec) {
        const std::string message = ec.message();
        log_message(level::warning, "could not set socket option on socket: {}", message);
    }
}

error_code session::set_timeout(std::int64_t ms)
{
    if (ms == 0) return errc::make_error_code(errc::invalid_argument);
    // The socket options are set for tools that look at them; the limit that
    // counts is the deadline of each blocking operation.
    error_code ec;
    store_timeout(native_handle(), SO_RCVTIMEO, ms, ec);
    if (ec) {
        const std::string message = ec.message();
        log_message(level::error, "could not set receive timeout to {} ms: {}", ms, message);
        return ec;
    }
    store_timeout(native_handle(), SO_SNDTIMEO, ms, ec);
    if (ec) {
        const std::string message = ec.message();
        log_message(level::error, "could not set send timeout to {} ms: {}", ms, message);
        return ec;
    }
    timeout_ms_ = ms;
    log_message(level::detailed, "set client timeout to {}ms", ms);
    return {};
}

std::pair<tcp_endpoint, error_code> session::remote_endpoint()
{
    return socket_end(*this, "remote", [this](error_code& ec) { return socket_.remote_endpoint(ec); });
}

std::pair<tcp_endpoint, error_code> session::local_endpoint()
{
    return socket_end(*this, "local", [this](error_code& ec) { return socket_.local_endpoint(ec); });
}

std::string session::peer_text()
{
    if (!socket_.is_open()) return "socket closed";
    auto [e, ec] = remote_endpoint();
    if (ec) return "unknown";
    return endpoint_to_string(e);
}

error_code session::send_frame(crypto::key_state* keys, std::uint8_t body_mode, const chord::chord_message& request)
{
    const protocol::ring_message message = chord::as_ring_message(request);
    error_code ec = keys != nullptr && keys->secure
                        ? protocol::build_sealed_frame(buffers_, list_, *keys, body_mode, message)
                        : protocol::write_message_frame(body_mode, list_, buffers_, message, long_lists);
    if (ec) return ec;
    return write_gathered();
}

error_code session::send_raw_frame(crypto::key_state* keys, std::uint8_t body_mode, byte_span payload)
{
    error_code ec = keys != nullptr && keys->secure
                        ? protocol::build_sealed_payload_frame(buffers_, list_, *keys, body_mode, payload)
                        : protocol::write_payload_frame(body_mode, list_, buffers_, payload, long_lists);
    if (ec) return ec;
    return write_gathered();
}

error_code session::write_gathered()
{
    iovecs_.clear();
    for (const byte_span& s : list_) iovecs_.push_back(iovec{const_cast<std::uint8_t*>(s.data()), s.size()});
    std::size_t sent = 0;
    return timed_io::write_all(native_handle(), iovecs_, step_limit(timeout_ms_), sent);
}

error_code session::receive_frame(std::shared_ptr<buffer>& out, const crypto::key_state* open_with)
{
    arrival_ = {};
    frame_reader reader{max_input_size, pool_};
    if (open_with != nullptr) reader.open_on_arrival(*open_with);
    const timed_io::deadline limit = step_limit(timeout_ms_);
    error_code ec;
    while (!ec && !reader.done()) {
        auto [p, n] = reader.next_read();
        std::size_t got = 0;
        ec = timed_io::read_some(native_handle(), p, n, limit, got);
        if (!ec) ec = reader.on_bytes(got);
    }
    out = reader.frame();
    if (!ec) arrival_ = reader.arrival();
    if (ec && !is_operation_aborted(ec)) {
        const std::string message = ec.message();
        log_message(level::debug, "socket {} - could not receive: {}", fmt::ptr(this), message);
    }
    return ec;
}

void session::async_send_frame(crypto::key_state* keys, std::uint8_t body_mode, const chord::chord_message& request,
                               completion done)
{
    const protocol::ring_message message = chord::as_ring_message(request);
    error_code ec = keys != nullptr && keys->secure
                        ? protocol::build_sealed_frame(buffers_, list_, *keys, body_mode, message)
                        : protocol::write_message_frame(body_mode, list_, buffers_, message, long_lists);
    if (ec)
        post_build_failure(strand_, ec, std::move(done));
    else
        async_write_gathered(std::move(done));
}

void session::async_send_raw_frame(crypto::key_state* keys, std::uint8_t body_mode, byte_span payload, completion done)
{
    error_code ec = keys != nullptr && keys->secure
                        ? protocol::build_sealed_payload_frame(buffers_, list_, *keys, body_mode, payload)
                        : protocol::write_payload_frame(body_mode, list_, buffers_, payload, long_lists);
    if (ec)
        post_build_failure(strand_, ec, std::move(done));
    else
        async_write_gathered(std::move(done));
}

void session::async_send_compressed_frame(crypto::key_state* keys, const protocol::compressed_message& m,
                                          completion done)
{
    error_code ec = keys != nullptr && keys->secure ? protocol::build_sealed_compressed_frame(buffers_, list_, *keys, m)
                                                    : protocol::write_compressed_frame(list_, buffers_, m, long_lists);
    if (ec)
        post_build_failure(strand_, ec, std::move(done));
    else
        async_write_gathered(std::move(done));
}

// The frame's spans go out in as few system calls as the system takes
// (Asio's own gathered write takes 64 spans a call): each call wakes the
// peer, and a push's frame has thousands of spans. Everything runs on the
// strand, so a time limit that closes the socket ends the wait for room.
void session::async_write_gathered(completion done)
{
    iovecs_.clear();
    std::size_t requested = 0;
    for (const byte_span& s : list_) {
        iovecs_.push_back(iovec{const_cast<std::uint8_t*>(s.data()), s.size()});
        requested += s.size();
    }
    write_progress_ = {};
    continue_write(requested, std::move(done));
}

void session::continue_write(std::size_t requested, completion done)
{
    bool finished = false;
    const error_code ec = socket_.is_open()
                              ? timed_io::send_available(native_handle(), iovecs_, write_progress_, finished)
                              : error_code{boost::asio::error::bad_descriptor};
    if (ec || finished) {
        boost::asio::post(strand_, [this, ec, requested, done = std::move(done)] {
            on_write(done, ec, write_progress_.sent, requested);
        });
        return;
    }
    socket_.async_wait(boost::asio::ip::tcp::socket::wait_write,
                       boost::asio::bind_executor(
                           strand_, [this, requested, done = std::move(done)](const error_code& waited) mutable {
                               if (waited) return on_write(done, waited, write_progress_.sent, requested);
                               continue_write(requested, std::move(done));
                           }));
}

void session::on_write(const completion& done, const error_code& ec, std::size_t written, std::size_t requested)
{
    if (ec) {
        if (!is_operation_aborted(ec)) {
            const std::string message = ec.message();
            log_message(level::error, "session {}:{} - cannot send data: {} ({} sent, {} requested) to {}",
                        fmt::ptr(this), native_handle(), message, size_text(written), size_text(requested),
                        peer_text());
        }
        if (requested > 134217728 &&
            (ec == boost::asio::error::connection_reset || ec == boost::asio::error::connection_aborted ||
             ec == boost::asio::error::connection_refused))
            log_message(level::error,
                        "session {}:{} - the remote host ({}) may have an insufficient input network buffer size "
                        "(data to send: {})",
                        fmt::ptr(this), native_handle(), peer_text(), size_text(requested));
        if (done) done(ec);
        return;
    }
    if (written == requested) {
        if (done) done({});
        return;
    }
    log_message(level::error, "session {}:{} - sent {} while {} were requested by {}", fmt::ptr(this), native_handle(),
                size_text(written), size_text(requested), peer_text());
    if (done) done(errc::make_error_code(errc::interrupted));
}

void session::async_receive_frame(read_completion done) { async_receive_frame(nullptr, std::move(done)); }

void session::async_receive_frame(const crypto::key_state* open_with, read_completion done)
{
    arrival_ = {};
    auto reader = std::make_shared<frame_reader>(max_input_size, pool_);
    if (open_with != nullptr) reader->open_on_arrival(*open_with);
    read_next(std::move(reader), std::move(done));
}

void session::read_next(std::shared_ptr<frame_reader> reader, read_completion done)
{
    auto [p, n] = reader->next_read();
    socket_.async_read_some(boost::asio::buffer(p, n),
                            boost::asio::bind_executor(strand_, [this, reader, done = std::move(done)](
                                                                    const error_code& ec, std::size_t got) mutable {
                                error_code result = ec;
                                if (!result) result = reader->on_bytes(got);
                                if (!result && !reader->done()) {
                                    read_next(std::move(reader), std::move(done));
                                    return;
                                }
                                if (!result) arrival_ = reader->arrival();
                                on_read(done, reader->frame(), result);
                            }));
}

void session::on_read(const read_completion& done, std::shared_ptr<buffer> frame, const error_code& ec)
{
    if (ec == boost::asio::error::eof) {
        log_message(level::detailed, "session {}:{} gracefully closed by peer {}", fmt::ptr(this), native_handle(),
                    peer_text());
        if (done) done(zdr::network::error::session_closed, std::move(frame));
        return;
    }
    if (ec) {
        if (!is_operation_aborted(ec)) {
            const std::string message = ec.message();
            log_message(level::debug, "session {}:{} - cannot receive data from {}: {}", fmt::ptr(this),
                        native_handle(), peer_text(), message);
        }
        if (done) done(ec, std::move(frame));
        return;
    }
    if (done) done({}, std::move(frame));
}

void session::close() noexcept
{
    if (!socket_.is_open()) return;
    error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

} // namespace zdr::network
