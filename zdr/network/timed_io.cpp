/*
 * Runs socket calls on non-blocking descriptors by trying the system call first and entering poll
 * only when the kernel has nothing to give or no room to take. A deadline is a fixed point in
 * time, so repeated waits within one operation share one budget instead of each starting afresh.
 * Sending is split: send_available does the system calls and records its position, and write_all
 * alternates it with waits until it finishes or fails.
 */
#include "zdr/network/timed_io.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include <poll.h>

#include <boost/asio/error.hpp>

namespace zdr::network::timed_io {

#ifdef IOV_MAX
static_assert(max_spans_per_call <= IOV_MAX, "sendmsg refuses more spans than IOV_MAX");
#endif

namespace {

error_code system_error(int value) noexcept { return {value, boost::system::system_category()}; }

// Waits until `fd` is ready for `events` or the deadline passes.
error_code wait(int fd, short events, deadline limit) noexcept
{
    for (;;) {
        int ms = -1;
        if (limit) {
            const auto left = *limit - clock::now();
            if (left <= clock::duration::zero()) return timed_out();
            // Rounded up: 0.4 ms left becomes 1, where truncation would give 0 and make poll spin
            // until the deadline. Waits beyond INT_MAX are cut, and the loop then polls again for
            // the rest.
            const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            ms = static_cast<int>(std::min<std::int64_t>(rounded, INT_MAX));
        }
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, ms);
        // Error and hang-up events count as ready too; the socket call that follows reports the
        // actual failure.
        if (n > 0) return {};
        if (n == 0) {
            if (limit && clock::now() >= *limit) return timed_out();
            continue;
        }
        if (errno != EINTR) return system_error(errno);
    }
}

} // namespace

deadline after(std::int64_t ms) noexcept
{
    if (ms <= 0) return std::nullopt;
    return clock::now() + std::chrono::milliseconds{ms};
}

error_code timed_out() noexcept { return system_error(ETIMEDOUT); }

error_code connect(int fd, const sockaddr* address, socklen_t size, deadline limit) noexcept
{
    if (::connect(fd, address, size) == 0) return {};
    // An interrupted connect goes on in the background, so it is waited for like one in progress,
    // not called again.
    if (errno != EINPROGRESS && errno != EINTR) return system_error(errno);
    if (auto ec = wait(fd, POLLOUT, limit)) return ec;
    int result = 0;
    socklen_t length = sizeof result;
    // Writable only means the attempt has ended; SO_ERROR tells whether it succeeded.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0) return system_error(errno);
    if (result != 0) return system_error(result);
    return {};
}

error_code read_some(int fd, void* data, std::size_t size, deadline limit, std::size_t& received) noexcept
{
    received = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n > 0) {
            received = static_cast<std::size_t>(n);
            return {};
        }
        // On a stream, asking for 0 bytes also returns 0, so `size` must be above zero for this to
        // mean end of file.
        if (n == 0) return boost::asio::error::eof;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return system_error(errno);
        if (auto ec = wait(fd, POLLIN, limit)) return ec;
    }
}

error_code send_available(int fd, std::span<const iovec> spans, gathered_progress& progress, bool& finished) noexcept
{
    finished = false;
    iovec batch[max_spans_per_call];
    while (progress.first < spans.size()) {
        const std::size_t count = std::min(max_spans_per_call, spans.size() - progress.first);
        for (std::size_t i = 0; i < count; ++i) batch[i] = spans[progress.first + i];
        // Only the first span can be partly sent. The batch is a copy, so the caller's spans stay
        // unchanged.
        batch[0].iov_base = static_cast<char*>(batch[0].iov_base) + progress.first_done;
        batch[0].iov_len -= progress.first_done;

        msghdr message{};
        message.msg_iov = batch;
        message.msg_iovlen = count;
        // Without MSG_NOSIGNAL, a closed peer would raise SIGPIPE instead of returning EPIPE.
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
            return system_error(errno);
        }
        std::size_t left = static_cast<std::size_t>(n);
        progress.sent += left;
        // With spans of 10, 20 and 30 bytes and 25 sent, the first is passed, 15 bytes are left,
        // and the next call starts at byte 15 of the second. The >= also steps over empty spans.
        while (progress.first < spans.size() && left >= spans[progress.first].iov_len - progress.first_done) {
            left -= spans[progress.first].iov_len - progress.first_done;
            progress.first_done = 0;
            ++progress.first;
        }
        progress.first_done += left;
    }
    finished = true;
    return {};
}

error_code write_all(int fd, std::span<const iovec> spans, deadline limit, std::size_t& sent) noexcept
{
    gathered_progress progress;
    for (;;) {
        bool finished = false;
        const error_code ec = send_available(fd, spans, progress, finished);
        // Copied before the error check so that a failure still reports the bytes already sent.
        sent = progress.sent;
        if (ec || finished) return ec;
        if (auto waited = wait(fd, POLLOUT, limit)) return waited;
    }
}

} // namespace zdr::network::timed_io
