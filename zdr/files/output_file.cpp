#include "zdr/files/output_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace zdr::files {

status open_temporary_beside(const std::string& target, int& fd, std::string& temp_path)
{
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return status::io_error(fmt::format("'{}' exists and is not a regular file", target));
    std::vector<char> name(target.begin(), target.end());
    for (char c : std::string_view{".tmp-XXXXXX"}) name.push_back(c);
    name.push_back('\0');
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return status::io_error(fmt::format("cannot create a file beside '{}': {}", target, std::strerror(errno)));
    // mkostemp creates 0600; give the file the usual permissions under umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    temp_path.assign(name.data());
    return {};
}

status finish_temporary(int fd, const std::string& temp_path, const std::string& target)
{
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(temp_path.c_str());
        return status::io_error(fmt::format("cannot write '{}': {}", target, std::strerror(e)));
    }
    if (::rename(temp_path.c_str(), target.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp_path.c_str());
        return status::io_error(fmt::format("cannot put the file in place at '{}': {}", target, std::strerror(e)));
    }
    return {};
}

bool write_whole(int fd, const void* data, std::size_t size) noexcept
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace zdr::files
