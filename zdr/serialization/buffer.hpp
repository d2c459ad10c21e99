// zdr::buffer: the growable byte buffer of payloads, frames and replies.
//
// Storage comes from the scalable allocator. Unlike std::vector, growing does
// not zero the new bytes (every user overwrites them at once: a codec output,
// a received chunk, a copied payload), and shrinking keeps the memory, so a
// session buffer reused from frame to frame allocates only when it grows.
// Allocation failure throws std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zdr {

class buffer {
public:
    buffer() noexcept = default;
    explicit buffer(std::size_t size) { resize(size); }
    buffer(const buffer& other);
    buffer(buffer&& other) noexcept;
    buffer& operator=(const buffer& other);
    buffer& operator=(buffer&& other) noexcept;
    ~buffer();

    [[nodiscard]] std::uint8_t* data() noexcept { return data_; }
    [[nodiscard]] const std::uint8_t* data() const noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }

    [[nodiscard]] std::uint8_t* begin() noexcept { return data_; }
    [[nodiscard]] std::uint8_t* end() noexcept { return data_ + size_; }
    [[nodiscard]] const std::uint8_t* begin() const noexcept { return data_; }
    [[nodiscard]] const std::uint8_t* end() const noexcept { return data_ + size_; }

    [[nodiscard]] std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
    [[nodiscard]] std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }

    // Keeps the bytes up to min(old size, n); bytes past the old size are
    // left uninitialised. Shrinking never frees.
    void resize(std::size_t n);
    // Room for n bytes without a further allocation; the size is unchanged.
    void reserve(std::size_t n);
    void clear() noexcept { size_ = 0; }
    // Appends n bytes copied from p (which must not point into this buffer).
    void append(const void* p, std::size_t n);
    // Frees the storage.
    void release() noexcept;
    void swap(buffer& other) noexcept;

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

using shared_buffer = std::shared_ptr<buffer>;

// A new, empty buffer whose storage and reference count come from the
// scalable allocator.
[[nodiscard]] std::shared_ptr<buffer> make_shared_buffer();

} // namespace zdr
