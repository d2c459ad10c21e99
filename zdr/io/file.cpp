/*
 * Owns one POSIX descriptor together with the mode it was opened in. The two change together: a
 * closed handle holds -1 and open_mode::closed, and moves, open and close all restore that
 * pairing. Writes go straight to the descriptor without buffering.
 */
#include "zdr/io/file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zdr::io {

file::file(file&& other) noexcept : mode_(other.mode_), fd_(other.fd_)
{
    // The source must give up the descriptor, or both destructors would close it.
    other.mode_ = open_mode::closed;
    other.fd_ = -1;
}

file& file::operator=(file&& other) noexcept
{
    if (this != &other) {
        close();
        mode_ = other.mode_;
        fd_ = other.fd_;
        other.mode_ = open_mode::closed;
        other.fd_ = -1;
    }
    return *this;
}

file::~file() { close(); }

boost::system::error_code file::open(const std::filesystem::path& path, open_mode mode) noexcept
{
    return open(path.c_str(), mode);
}

boost::system::error_code file::open(const char* path, open_mode mode) noexcept
{
    int flags = 0;
    switch (mode) {
    case open_mode::read: flags = O_RDONLY; break;
    case open_mode::write: flags = O_RDWR; break;
    case open_mode::truncate: flags = O_RDWR | O_TRUNC; break;
    case open_mode::append: flags = O_RDWR | O_APPEND; break;
    default: return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
    }
    // Reached only for a known mode, so a call with an unknown one leaves the current descriptor
    // open.
    close();
    flags |= O_CLOEXEC;

    int fd = -1;
    // Reading takes a separate path so that it neither creates a file nor changes permissions.
    if (mode == open_mode::read) {
        fd = ::open(path, flags);
    } else {
        struct stat st {};
        if (::stat(path, &st) != 0) {
            fd = ::open(path, flags | O_CREAT, S_IRUSR | S_IWUSR);
        } else {
            // A read-only file is made writable for its owner; the other bits
            // stay as they are. A failure leaves the open failed.
            const mode_t perms = st.st_mode & 07777;
            // chmod runs only when the owner's write bit is missing: 0444 becomes 0644, while 0644
            // is left alone.
            if ((perms & S_IWUSR) != 0 || ::chmod(path, perms | S_IWUSR) == 0) fd = ::open(path, flags);
        }
    }
    fd_ = fd;
    mode_ = fd == -1 ? open_mode::closed : mode;
    return {};
}

void file::close() noexcept
{
    if (fd_ != -1) ::close(fd_);
    fd_ = -1;
    mode_ = open_mode::closed;
}

std::ptrdiff_t file::write(const void* data, std::size_t size) const noexcept
{
    if (fd_ == -1) {
        // Set by hand so that callers find a reason in errno, as after a failed system call.
        errno = EBADF;
        return -1;
    }
    return ::write(fd_, data, size);
}

bool file::write_all(const void* data, std::size_t size) const noexcept
{
    const char* p = static_cast<const char*>(data);
    while (size != 0) {
        const std::ptrdiff_t n = write(p, size);
        if (n < 0) {
            // An interrupted call wrote nothing, so the same range is tried again.
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace zdr::io
