// Raw loopback TCP, the same-run ceiling of the benchmarks that move bytes
// to node doubles: what the kernel's loopback does with the same bytes and no
// protocol around them.
//
// tcp_sink: `streams` connections, each read by a thread of its own that
// answers one byte once it has read what the round asked for (a push's
// acknowledgement); send() pushes a share of the bytes down every stream in
// parallel, one writing thread each, and returns once every stream has
// acknowledged.
//
// tcp_echo: one connection whose peer reads a whole message and writes it
// back (a node double's echo); round_trip() sends the bytes and reads them
// back.
//
// With a CPU list (tests/support/cpu_list.hpp), the reading side's threads
// (tcp_sink's readers, tcp_echo's peer) pin themselves to those CPUs, as a
// benchmark's node doubles may, so that both sides of a ratio to the wire
// run alike; the writers stay on the caller's CPUs. A list the kernel
// refuses throws from the constructor.
//
// Both write and read in pieces of at most 1 MiB with blocking calls and
// TCP_NODELAY, as the client and the node doubles do. Failures throw
// std::runtime_error: a baseline that did not run must not give a ratio.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/cpu_list.hpp"

namespace zdr::bench {

namespace loopback_detail {

inline constexpr std::size_t piece = 1 << 20;

[[noreturn]] inline void fail(const char* what)
{
    throw std::runtime_error{std::string{"loopback TCP baseline: "} + what + ": " + std::strerror(errno)};
}

class fd {
public:
    explicit fd(int f = -1) noexcept : f_{f} {}
    fd(fd&& o) noexcept : f_{o.f_} { o.f_ = -1; }
    fd& operator=(fd&& o) noexcept
    {
        std::swap(f_, o.f_);
        return *this;
    }
    fd(const fd&) = delete;
    fd& operator=(const fd&) = delete;
    ~fd()
    {
        if (f_ >= 0) ::close(f_);
    }
    [[nodiscard]] int get() const noexcept { return f_; }
    void shut() const noexcept
    {
        if (f_ >= 0) ::shutdown(f_, SHUT_RDWR);
    }

private:
    int f_;
};

// Starts `body` on a thread pinned to `cpus`; throws when the kernel
// refuses them (the thread then ends without running `body`).
template <class Body>
std::thread pinned_thread(const std::vector<int>& cpus, Body body)
{
    std::promise<int> pinned;
    std::future<int> pinning = pinned.get_future();
    std::thread t{[&cpus, &pinned, body = std::move(body)]() mutable {
        const bool ok = zdr::test::pin_this_thread(cpus);
        pinned.set_value(ok ? 0 : errno);
        if (ok) body();
    }};
    if (const int error = pinning.get(); error != 0) {
        t.join();
        errno = error;
        fail("pinning the reading thread");
    }
    return t;
}

inline void no_delay(int f)
{
    const int on = 1;
    if (::setsockopt(f, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) fail("TCP_NODELAY");
}

// A connected pair over 127.0.0.1: {client side, server side}.
inline std::pair<fd, fd> connected_pair()
{
    fd listener{::socket(AF_INET, SOCK_STREAM, 0)};
    if (listener.get() < 0) fail("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) fail("bind");
    if (::listen(listener.get(), 1) != 0) fail("listen");
    socklen_t len = sizeof a;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) fail("getsockname");
    fd client{::socket(AF_INET, SOCK_STREAM, 0)};
    if (client.get() < 0) fail("socket");
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) fail("connect");
    fd server{::accept(listener.get(), nullptr, nullptr)};
    if (server.get() < 0) fail("accept");
    no_delay(client.get());
    no_delay(server.get());
    return {std::move(client), std::move(server)};
}

// False on end of stream or error.
inline bool write_all(int f, const std::uint8_t* p, std::size_t n) noexcept
{
    while (n != 0) {
        const ssize_t w = ::send(f, p, std::min(n, piece), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

inline bool read_all(int f, std::uint8_t* p, std::size_t n) noexcept
{
    while (n != 0) {
        const ssize_t r = ::recv(f, p, std::min(n, piece), 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Reads n bytes into a buffer of at most `piece` bytes, reused.
inline bool drain(int f, std::vector<std::uint8_t>& into, std::size_t n) noexcept
{
    while (n != 0) {
        const ssize_t r = ::recv(f, into.data(), std::min(n, into.size()), 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

} // namespace loopback_detail

class tcp_sink {
public:
    explicit tcp_sink(std::size_t streams, const std::vector<int>& reader_cpus = {})
        : data_(loopback_detail::piece, 0x5a)
    {
        try {
            for (std::size_t i = 0; i < std::max<std::size_t>(streams, 1); ++i) {
                auto [client, server] = loopback_detail::connected_pair();
                auto s = std::make_unique<stream>();
                s->client = std::move(client);
                s->server = std::move(server);
                stream* raw = s.get();
                streams_.push_back(std::move(s));
                raw->reader = loopback_detail::pinned_thread(reader_cpus, [raw] { serve(*raw); });
            }
        } catch (...) {
            close_all();
            throw;
        }
    }
    tcp_sink(const tcp_sink&) = delete;
    tcp_sink& operator=(const tcp_sink&) = delete;
    ~tcp_sink() { close_all(); }

    // Moves `bytes` in all, shared out over the streams, and waits for every
    // stream's acknowledgement.
    void send(std::uint64_t bytes)
    {
        const std::size_t n = streams_.size();
        std::vector<std::thread> writers;
        std::atomic<bool> failed{false};
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t share = bytes / n + (i < bytes % n ? 1 : 0);
            stream& s = *streams_[i];
            {
                std::lock_guard guard{s.lock};
                s.expected = share;
                ++s.round;
            }
            s.wake.notify_one();
            writers.emplace_back([this, &s, share, &failed] {
                std::uint64_t left = share;
                while (left != 0) {
                    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(left, data_.size()));
                    if (!loopback_detail::write_all(s.client.get(), data_.data(), k)) {
                        failed = true;
                        return;
                    }
                    left -= k;
                }
                std::uint8_t ack = 0;
                if (!loopback_detail::read_all(s.client.get(), &ack, 1)) failed = true;
            });
        }
        for (auto& w : writers) w.join();
        if (failed) throw std::runtime_error{"loopback TCP baseline: a stream failed"};
    }

private:
    void close_all() noexcept
    {
        for (auto& s : streams_) {
            {
                std::lock_guard guard{s->lock};
                s->stop = true;
            }
            s->wake.notify_one();
            s->client.shut();
            s->server.shut();
            if (s->reader.joinable()) s->reader.join();
        }
    }

    struct stream {
        loopback_detail::fd client;
        loopback_detail::fd server;
        std::thread reader;
        std::mutex lock;
        std::condition_variable wake;
        std::uint64_t round = 0;
        std::uint64_t expected = 0;
        bool stop = false;
    };

    // The reading side: waits for a round, reads its bytes, acknowledges.
    static void serve(stream& s)
    {
        std::vector<std::uint8_t> into(loopback_detail::piece);
        std::uint64_t seen = 0;
        for (;;) {
            std::uint64_t expected = 0;
            {
                std::unique_lock guard{s.lock};
                s.wake.wait(guard, [&] { return s.stop || s.round != seen; });
                if (s.stop) return;
                seen = s.round;
                expected = s.expected;
            }
            const std::uint8_t ack = 1;
            if (!loopback_detail::drain(s.server.get(), into, static_cast<std::size_t>(expected)) ||
                !loopback_detail::write_all(s.server.get(), &ack, 1))
                return;
        }
    }

    std::vector<std::uint8_t> data_;
    std::vector<std::unique_ptr<stream>> streams_;
};

class tcp_echo {
public:
    explicit tcp_echo(std::size_t size, const std::vector<int>& peer_cpus = {})
        : out_(size, 0x5a), in_(size), peer_buffer_(size)
    {
        auto [client, server] = loopback_detail::connected_pair();
        client_ = std::move(client);
        server_ = std::move(server);
        peer_ = loopback_detail::pinned_thread(peer_cpus, [this] {
            // The peer reads the whole message before it answers, as a node
            // double reads a whole frame.
            while (loopback_detail::read_all(server_.get(), peer_buffer_.data(), peer_buffer_.size()) &&
                   loopback_detail::write_all(server_.get(), peer_buffer_.data(), peer_buffer_.size())) {}
        });
    }
    tcp_echo(const tcp_echo&) = delete;
    tcp_echo& operator=(const tcp_echo&) = delete;
    ~tcp_echo()
    {
        client_.shut();
        server_.shut();
        peer_.join();
    }

    // One message there and back.
    void round_trip()
    {
        if (!loopback_detail::write_all(client_.get(), out_.data(), out_.size()) ||
            !loopback_detail::read_all(client_.get(), in_.data(), in_.size()))
            throw std::runtime_error{"loopback TCP baseline: the echo failed"};
    }

private:
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> in_;
    std::vector<std::uint8_t> peer_buffer_;
    loopback_detail::fd client_;
    loopback_detail::fd server_;
    std::thread peer_;
};

} // namespace zdr::bench
