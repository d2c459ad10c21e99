#include "zdr/files/whole_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "zdr/log/log.hpp"

namespace zdr::files {

namespace {

constexpr int write_flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t owner_only = S_IRUSR | S_IWUSR;

std::error_code open_failure(const std::filesystem::path& path, int e)
{
    log::detail::log_message(log::level::warning, "io: cannot open file {}", path.string());
    return {e, std::generic_category()};
}

std::error_code write_failure(const std::filesystem::path& path, int e)
{
    log::detail::log_message(log::level::warning, "io: cannot write file {}", path.string());
    return {e != 0 ? e : EIO, std::generic_category()};
}

} // namespace

int open_whole_file(const std::filesystem::path& path, bool& created, std::error_code& error)
{
    created = false;
    error.clear();
    int fd = ::open(path.c_str(), write_flags | O_CREAT | O_EXCL, owner_only);
    if (fd >= 0) {
        created = true;
        return fd;
    }
    if (errno != EEXIST) {
        error = open_failure(path, errno);
        return -1;
    }
    fd = ::open(path.c_str(), write_flags);
    if (fd < 0) {
        error = open_failure(path, errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = errno != 0 && !S_ISREG(st.st_mode) ? EINVAL : errno;
        ::close(fd);
        error = open_failure(path, e != 0 ? e : EINVAL);
        return -1;
    }
    // An existing file may have been readable by others: the text it is
    // about to receive is for its owner only.
    if (::fchmod(fd, owner_only) != 0) {
        const int e = errno;
        ::close(fd);
        error = open_failure(path, e);
        return -1;
    }
    return fd;
}

std::error_code write_whole_descriptor(int fd, const std::filesystem::path& path, std::string_view text)
{
    if (::ftruncate(fd, 0) != 0) return write_failure(path, errno);
    if (text.empty()) return {};
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return write_failure(path, EFBIG);
    errno = 0;
    const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
    if (written < 0 || static_cast<std::size_t>(written) != text.size()) return write_failure(path, errno);
    return {};
}

std::error_code write_whole_file(const std::filesystem::path& path, std::string_view text)
{
    bool created = false;
    std::error_code error;
    const int fd = open_whole_file(path, created, error);
    if (fd < 0) return error;
    std::error_code written = write_whole_descriptor(fd, path, text);
    if (::close(fd) != 0 && !written) written = write_failure(path, errno);
    return written;
}

} // namespace zdr::files
