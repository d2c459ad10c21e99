// The blocking gathered write: a frame of thousands of spans (a push whose
// requests send their value arrays in place) into a socket that takes a
// few kilobytes at a time, so that nearly every write ends in the middle
// of a span and more spans follow than one call takes. Every byte must
// arrive once, in order.
#include <cstdint>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "zdr/network/timed_io.hpp"

namespace test_timed_io_writes {
namespace {

using namespace zdr::network;

TEST(timed_io_write_all, short_writes_in_the_middle_of_spans_send_every_byte_in_order)
{
    int fds[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const int small = 4096;
    ASSERT_EQ(::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);

    // 3000 spans of 1 to 997 bytes (sizes that never line up with what a
    // write takes), every hundredth one of 50,001 (several writes end
    // inside it, one after the other), each byte telling its span and place.
    std::vector<std::vector<std::uint8_t>> pieces;
    std::vector<std::uint8_t> expected;
    for (std::size_t k = 0; k < 3000; ++k) {
        std::vector<std::uint8_t> p(k % 100 == 50 ? 50'001 : 1 + (k * 331) % 997);
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(k * 7 + i * 13 + i / 256);
        expected.insert(expected.end(), p.begin(), p.end());
        pieces.push_back(std::move(p));
    }
    std::vector<iovec> spans;
    for (auto& p : pieces) spans.push_back({p.data(), p.size()});

    std::vector<std::uint8_t> received;
    std::thread reader{[&] {
        std::uint8_t chunk[1500];
        while (received.size() < expected.size()) {
            const ssize_t n = ::read(fds[1], chunk, sizeof chunk);
            if (n <= 0) break;
            received.insert(received.end(), chunk, chunk + n);
        }
    }};
    std::size_t sent = 0;
    const auto ec = timed_io::write_all(fds[0], spans, timed_io::after(20000), sent);
    ::shutdown(fds[0], SHUT_WR); // the reader ends at the last byte, however many came
    reader.join();
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(sent, expected.size());
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the bytes arrived out of order or changed";
    ::close(fds[0]);
    ::close(fds[1]);
}

// The asynchronous session's step: send what the socket takes, stop when
// it takes no more (in the middle of a span), go on from there once the
// peer has read. Each step must leave off exactly where the bytes stopped.
TEST(timed_io_send_available, resumes_in_the_middle_of_a_span_after_the_socket_was_full)
{
    int fds[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const int small = 4096;
    ASSERT_EQ(::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);

    // 2500 spans (more than one call takes) of 1 to 1999 bytes.
    std::vector<std::vector<std::uint8_t>> pieces;
    std::vector<std::uint8_t> expected;
    for (std::size_t k = 0; k < 2500; ++k) {
        std::vector<std::uint8_t> p(1 + (k * 787) % 1999);
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(k * 3 + i * 11 + i / 256);
        expected.insert(expected.end(), p.begin(), p.end());
        pieces.push_back(std::move(p));
    }
    std::vector<iovec> spans;
    for (auto& p : pieces) spans.push_back({p.data(), p.size()});

    timed_io::gathered_progress progress;
    std::vector<std::uint8_t> received;
    std::size_t stops = 0, stops_inside_a_span = 0;
    bool finished = false;
    while (!finished) {
        const auto ec = timed_io::send_available(fds[0], spans, progress, finished);
        ASSERT_FALSE(ec) << ec.message();
        if (!finished) {
            ++stops;
            if (progress.first_done != 0) ++stops_inside_a_span;
            ASSERT_LT(progress.sent, expected.size());
        }
        // The peer reads what has arrived (at most what was sent).
        std::uint8_t chunk[3000];
        while (received.size() < progress.sent) {
            const ssize_t n = ::read(fds[1], chunk, sizeof chunk);
            ASSERT_GT(n, 0);
            received.insert(received.end(), chunk, chunk + n);
        }
        ASSERT_EQ(received.size(), progress.sent);
    }
    EXPECT_EQ(progress.sent, expected.size());
    EXPECT_EQ(progress.first, spans.size());
    EXPECT_GT(stops_inside_a_span, 10u) << "the socket filled up in the middle of spans (" << stops << " stops)";
    EXPECT_TRUE(received == expected) << "the bytes arrived out of order or changed";
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
} // namespace test_timed_io_writes
