// Blocking socket calls bounded by a deadline.
//
// Boost 1.81's synchronous socket operations do not honour the socket's
// receive and send time-outs on Linux: once the descriptor is in
// non-blocking mode (which every asynchronous operation puts it in), a
// synchronous read that finds no data waits in poll() without a limit. So
// the session does its blocking I/O itself: the descriptor stays
// non-blocking, and every call that would block waits in poll() for at most
// the time left until the operation's deadline. A deadline that passes ends
// the operation with ETIMEDOUT (system category).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/system/error_code.hpp>

namespace zdr::network::timed_io {

using error_code = boost::system::error_code;
using clock = std::chrono::steady_clock;

// No value: wait without limit.
using deadline = std::optional<clock::time_point>;

// A deadline `ms` milliseconds from now; none for ms <= 0.
[[nodiscard]] deadline after(std::int64_t ms) noexcept;

// The operating system's time-out error.
[[nodiscard]] error_code timed_out() noexcept;

// Connects the non-blocking socket `fd`.
[[nodiscard]] error_code connect(int fd, const sockaddr* address, socklen_t size, deadline limit) noexcept;

// Reads at most `size` bytes into `data`. A closed stream is Asio's
// end-of-file error (misc category, 2); `received` is 0 on any error.
[[nodiscard]] error_code read_some(int fd, void* data, std::size_t size, deadline limit,
                                   std::size_t& received) noexcept;

// Sends every byte of the spans, at most max_spans_per_call spans per
// system call; a call that sends part of its spans is continued where it
// stopped. `sent` counts the bytes handed over, also on failure.
[[nodiscard]] error_code write_all(int fd, std::span<const iovec> spans, deadline limit, std::size_t& sent) noexcept;

// What one system call takes (the system's IOV_MAX): a frame of many spans
// goes in few calls, each waking the peer once.
inline constexpr std::size_t max_spans_per_call = 1024;

// How far a gathered write over several calls has come.
struct gathered_progress {
    std::size_t first = 0;      // the first span not yet sent whole
    std::size_t first_done = 0; // the bytes of that span already sent
    std::size_t sent = 0;       // bytes handed over in all
};

// Sends from where `progress` stands, without waiting, until every span is
// sent (`finished`), the non-blocking socket takes no more (no error, not
// finished: wait until it is writable and call again) or a call fails.
[[nodiscard]] error_code send_available(int fd, std::span<const iovec> spans, gathered_progress& progress,
                                        bool& finished) noexcept;

} // namespace zdr::network::timed_io
