// A small file handle over a POSIX file descriptor.
//
// Used where buffered streams do not fit: the log files (opened and closed
// once per delivered batch) and the fatal-error dump (written from a fault
// handler, one write call per piece). Descriptors are opened with O_CLOEXEC
// so child processes never inherit them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace zdr::io {

enum class open_mode : std::uint8_t {
    closed = 0,
    read = 1,     // read only; a missing file fails (descriptor -1)
    write = 2,    // read and write; a missing file is created
    truncate = 3, // read and write, truncated; a missing file is created
    append = 4,   // read and write, every write appends; a missing file is created
};

class file {
public:
    file() noexcept = default;
    file(const file&) = delete;
    file& operator=(const file&) = delete;
    file(file&& other) noexcept;
    file& operator=(file&& other) noexcept;
    ~file();

    // Opens `path`; closes what the handle held first. An unknown mode gives
    // EINVAL and opens nothing. Otherwise the result is success and the
    // descriptor is -1 when the open itself failed (errno tells why). For the
    // writing modes an existing file is made writable for its owner first
    // (its other permission bits are kept).
    boost::system::error_code open(const std::filesystem::path& path, open_mode mode) noexcept;
    // Same as open(), for a NUL-terminated path; usable in a fault handler
    // (no allocation).
    boost::system::error_code open(const char* path, open_mode mode) noexcept;
    void close() noexcept;

    [[nodiscard]] bool is_open() const noexcept { return fd_ != -1; }
    [[nodiscard]] int descriptor() const noexcept { return fd_; }
    [[nodiscard]] open_mode mode() const noexcept { return mode_; }

    // One write call; the count written or -1. No retry on short writes.
    std::ptrdiff_t write(const void* data, std::size_t size) const noexcept;
    std::ptrdiff_t write(std::string_view text) const noexcept { return write(text.data(), text.size()); }
    // Writes everything, retrying short writes and EINTR; false on error.
    bool write_all(const void* data, std::size_t size) const noexcept;
    bool write_all(std::string_view text) const noexcept { return write_all(text.data(), text.size()); }

private:
    open_mode mode_ = open_mode::closed;
    int fd_ = -1;
};

} // namespace zdr::io
