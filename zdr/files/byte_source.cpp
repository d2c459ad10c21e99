/*
 * Serves positioned reads from either an open regular file or an owned byte vector behind one
 * interface. The file factory opens and checks the path, then gives the descriptor to an object
 * that closes it on destruction; the memory factory moves the vector in. A read carries its own
 * offset and no cursor is kept, so reads may come in any order.
 */
#include "zdr/files/byte_source.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace zdr::files {

namespace {

class file_source final : public byte_source {
public:
    file_source(int fd, std::uint64_t size, std::string path) noexcept : fd_{fd}, size_{size}, path_{std::move(path)} {}
    ~file_source() override { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    file_source(const file_source&) = delete;
    file_source& operator=(const file_source&) = delete;

    std::uint64_t size() const noexcept override { return size_; }
    status read_at(std::uint64_t offset, std::size_t n, std::uint8_t* out) const override
    {
        while (n > 0) {
            // pread may deliver less than asked: 60 of 100 bytes at offset 0 leaves 40 to read at
            // offset 60.
            const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0)
                return status::io_error(fmt::format("cannot read '{}' at byte {}: {}", path_, offset,
                                                    got < 0 ? std::strerror(errno) : "end of file"));
            out += got;
            offset += static_cast<std::uint64_t>(got);
            n -= static_cast<std::size_t>(got);
        }
        return {};
    }

private:
    int fd_;
    std::uint64_t size_;
    std::string path_;
};

class memory_bytes final : public byte_source {
public:
    explicit memory_bytes(std::vector<std::uint8_t> bytes) noexcept : bytes_{std::move(bytes)} {}
    std::uint64_t size() const noexcept override { return bytes_.size(); }
    status read_at(std::uint64_t offset, std::size_t n, std::uint8_t* out) const override
    {
        // Compared by subtraction, since offset + n could wrap; the first test keeps the
        // subtraction from going below zero.
        if (offset > bytes_.size() || n > bytes_.size() - offset) return status::io_error("read beyond the end");
        if (n) std::memcpy(out, bytes_.data() + offset, n);
        return {};
    }

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace

status open_file_source(const std::string& path, std::unique_ptr<byte_source>& out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return status::io_error(fmt::format("cannot open '{}': {}", path, std::strerror(errno)));
    struct stat st {};
    // No object owns the descriptor yet, so this path closes it itself.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return status::io_error(fmt::format("'{}' is not a regular file", path));
    }
    out = std::make_unique<file_source>(fd, static_cast<std::uint64_t>(st.st_size), path);
    return {};
}

std::unique_ptr<byte_source> memory_source(std::vector<std::uint8_t> bytes)
{
    return std::make_unique<memory_bytes>(std::move(bytes));
}

} // namespace zdr::files
