#include "zdr/files/output_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace zdr::files {

namespace {

// The pid of a leftover's name "<base>.tmp-<pid>-XXXXXX", or 0 when the name
// is not one of `base`'s temporaries.
pid_t temporary_writer(std::string_view name, std::string_view base) noexcept
{
    if (!name.starts_with(base)) return 0;
    name.remove_prefix(base.size());
    if (!name.starts_with(".tmp-")) return 0;
    name.remove_prefix(5);
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 10 || name.size() - dash - 1 != 6) return 0;
    long long pid = 0;
    for (std::size_t i = 0; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid > 0 && pid <= 0x7fffffff ? static_cast<pid_t>(pid) : 0;
}

// Removes the entry `name` of the directory `dir` when it is a regular file
// nobody holds the lock of, and still the file that was locked.
bool remove_unlocked(int dir, const char* name) noexcept
{
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool removed = false;
    struct stat locked {};
    struct stat now {};
    if (::fstat(fd, &locked) == 0 && S_ISREG(locked.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == locked.st_dev &&
        now.st_ino == locked.st_ino)
        removed = ::unlinkat(dir, name, 0) == 0;
    ::close(fd);
    return removed;
}

} // namespace

std::size_t remove_dead_temporaries(const std::string& target) noexcept
{
    try {
        const auto slash = target.rfind('/');
        const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        if (base.empty()) return 0;
        DIR* d = ::opendir(directory.c_str());
        if (d == nullptr) return 0;
        const pid_t self = ::getpid();
        std::size_t removed = 0;
        while (const dirent* e = ::readdir(d)) {
            const pid_t writer = temporary_writer(e->d_name, base);
            if (writer == 0 || writer == self) continue;
            // EPERM: the process lives under another user.
            if (::kill(writer, 0) == 0 || errno != ESRCH) continue;
            removed += remove_unlocked(::dirfd(d), e->d_name);
        }
        ::closedir(d);
        return removed;
    } catch (...) {
        return 0; // the clean-up is a courtesy: no failure of it stops a write
    }
}

status open_temporary_beside(const std::string& target, int& fd, std::string& temp_path)
{
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return status::io_error(fmt::format("'{}' exists and is not a regular file", target));
    (void)remove_dead_temporaries(target);
    const std::string pattern = fmt::format("{}.tmp-{}-XXXXXX", target, ::getpid());
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return status::io_error(fmt::format("cannot create a file beside '{}': {}", target, std::strerror(errno)));
    // Held until the file is closed: a later writer of the target tells a
    // live temporary from a dead writer's by it.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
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
