#include "zdr/serialization/buffer.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include <tbb/scalable_allocator.h>

namespace zdr {

namespace {

std::uint8_t* allocate(std::size_t n)
{
    void* p = scalable_malloc(n);
    if (p == nullptr) throw std::bad_alloc{};
    return static_cast<std::uint8_t*>(p);
}

} // namespace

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
    if (n <= capacity_) return;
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
    if (n > capacity_) {
        // An exact first allocation (most buffers are sized once); growth of
        // an existing buffer by at least half, so that appends stay linear.
        const std::size_t grown = capacity_ == 0 ? n : std::max(n, capacity_ + capacity_ / 2);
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
    if (capacity_ != 0) scalable_free(data_);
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
