#include "zdr/serialization/buffer.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include <tbb/scalable_allocator.h>

namespace zdr {

namespace {

std::uint8_t* allocate(std::size_t n)
{
    void* p = scalable_malloc(n);
    if (p == nullptr) throw std::bad_alloc{};
    return static_cast<std::uint8_t*>(p);
}

std::size_t whole_pages(std::size_t n)
{
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (n > SIZE_MAX / 2) throw std::bad_alloc{};
    return (n + page - 1) / page * page;
}

} // namespace

buffer buffer::mapped(std::size_t n)
{
    const std::size_t room = whole_pages(std::max<std::size_t>(n, 1));
    void* p = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc{};
    buffer b;
    b.data_ = static_cast<std::uint8_t*>(p);
    b.capacity_ = room | mapped_bit;
    return b;
}

buffer::buffer(const buffer& other) { append(other.data_, other.size_); }

buffer& buffer::operator=(const buffer& other)
{
    if (this != &other) {
        clear();
        append(other.data_, other.size_);
    }
    return *this;
}

buffer& buffer::operator=(buffer&& other) noexcept
{
    if (this != &other) {
        release();
        swap(other);
    }
    return *this;
}

void buffer::reserve(std::size_t n)
{
    if (n <= capacity()) return;
    if (is_mapped()) {
        // The pages move with their page-table entries: no byte is copied.
        const std::size_t room = whole_pages(n);
        void* p = ::mremap(data_, capacity(), room, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) {
            // A mapping the system will not move as one (split by advice
            // given to a part of it): the bytes move into a new one.
            buffer grown = mapped(room);
            if (size_ != 0) std::memcpy(grown.data_, data_, size_);
            grown.size_ = size_;
            swap(grown);
            return;
        }
        data_ = static_cast<std::uint8_t*>(p);
        capacity_ = room | mapped_bit;
        return;
    }
    // A view's size may exceed n: its bytes all move into the new storage.
    n = std::max(n, size_);
    std::uint8_t* p = allocate(n);
    if (size_ != 0) std::memcpy(p, data_, size_);
    if (capacity_ != 0) scalable_free(data_);
    data_ = p;
    capacity_ = n;
}

void buffer::resize(std::size_t n)
{
    if (n > capacity()) {
        // An exact first allocation (most buffers are sized once); growth of
        // an existing buffer by at least half, so that appends stay linear.
        const std::size_t room = capacity();
        const std::size_t grown = room == 0 ? n : std::max(n, room + room / 2);
        reserve(grown);
    }
    size_ = n;
}

void buffer::append(const void* p, std::size_t n)
{
    if (n == 0) return;
    const std::size_t old = size_;
    resize(old + n);
    std::memcpy(data_ + old, p, n);
}

void buffer::release() noexcept
{
    if (is_mapped())
        (void)::munmap(data_, capacity());
    else if (capacity_ != 0)
        scalable_free(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

void buffer::swap(buffer& other) noexcept
{
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
}

std::shared_ptr<buffer> make_shared_buffer() { return std::allocate_shared<buffer>(tbb::scalable_allocator<buffer>{}); }

} // namespace zdr
