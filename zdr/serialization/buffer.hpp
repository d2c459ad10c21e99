// zdr::buffer: the growable byte buffer of payloads, frames and replies.
//
// Storage comes from the scalable allocator. Unlike std::vector, growing does
// not zero the new bytes (every user overwrites them at once: a codec output,
// a received chunk, a copied payload), and shrinking keeps the memory, so a
// session buffer reused from frame to frame allocates only when it grows.
// Allocation failure throws std::bad_alloc.
//
// A buffer may instead be a view of bytes it does not own (buffer::view):
// many small values written one after the other into a block that they
// share, each read through a buffer of its own. A view owns no storage
// (capacity 0) and frees nothing; copying it copies the bytes into storage
// of the copy's own, and so does any change of its size (resize, reserve,
// append), so that the viewed bytes are never written through the buffer's
// own operations. Views are meant to be handed out read-only (as const
// buffers); a writer through the non-const data() of a view writes the
// viewed bytes.
//
// A buffer made by buffer::mapped has storage of its own mapping instead
// (anonymous pages, room rounded up to whole pages): growing it moves no
// byte, the system extends or moves the mapping's pages (Linux mremap), so
// a frame of a few hundred MB that grows with the reads that bring it is
// never copied. Its room grows as any buffer's does under resize and
// append, and to exactly what reserve asks (whole pages), so that a reader
// bounds its room itself. A copy of it is an ordinary buffer.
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
    // A view of the n bytes at p, which must outlive it and its moved-to
    // successors (copies own their bytes).
    [[nodiscard]] static buffer view(const std::uint8_t* p, std::size_t n) noexcept
    {
        buffer b;
        b.data_ = const_cast<std::uint8_t*>(p);
        b.size_ = n;
        return b;
    }
    // An empty buffer with room for at least n > 0 bytes in a mapping of
    // its own; throws std::bad_alloc when the system gives no mapping.
    [[nodiscard]] static buffer mapped(std::size_t n);
    buffer(const buffer& other);
    buffer(buffer&& other) noexcept : data_{other.data_}, size_{other.size_}, capacity_{other.capacity_}
    {
        other.data_ = nullptr;
        other.size_ = 0;
        other.capacity_ = 0;
    }
    buffer& operator=(const buffer& other);
    buffer& operator=(buffer&& other) noexcept;
    // Inline so that destroying a buffer without storage (moved from, or a
    // view) costs no call.
    ~buffer()
    {
        if (capacity_ != 0) release();
    }

    [[nodiscard]] std::uint8_t* data() noexcept { return data_; }
    [[nodiscard]] const std::uint8_t* data() const noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    // 0 for a view.
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_ & ~mapped_bit; }
    // True when the storage is a mapping of its own (buffer::mapped).
    [[nodiscard]] bool is_mapped() const noexcept { return (capacity_ & mapped_bit) != 0; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }

    [[nodiscard]] std::uint8_t* begin() noexcept { return data_; }
    [[nodiscard]] std::uint8_t* end() noexcept { return data_ + size_; }
    [[nodiscard]] const std::uint8_t* begin() const noexcept { return data_; }
    [[nodiscard]] const std::uint8_t* end() const noexcept { return data_ + size_; }

    [[nodiscard]] std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
    [[nodiscard]] std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }

    // Keeps the bytes up to min(old size, n); bytes past the old size are
    // left uninitialised. Shrinking never frees. A view's bytes are copied
    // into own storage first, unless n is 0.
    void resize(std::size_t n);
    // Room for n bytes without a further allocation; the size is unchanged.
    // A view's bytes are copied into own storage first, unless n is 0. A
    // mapped buffer's mapping grows (its data() may move; no byte is
    // copied); a failed growth throws std::bad_alloc and keeps the buffer.
    void reserve(std::size_t n);
    void clear() noexcept { size_ = 0; }
    // Appends n bytes copied from p (which must not point into this buffer).
    void append(const void* p, std::size_t n);
    // Frees the storage (a view only lets go of its bytes).
    void release() noexcept;
    void swap(buffer& other) noexcept;

private:
    // Marks capacity_ of mapped storage: no room reaches 2^63 bytes, and the
    // mark keeps the buffer three words (arrays of views hold millions).
    static constexpr std::size_t mapped_bit = std::size_t{1} << 63;

    // A buffer owns data_ exactly when capacity_ is not 0: an owning buffer
    // without storage has no data_ either, so a view is data_ set with
    // capacity_ 0.
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

using shared_buffer = std::shared_ptr<buffer>;

// A new, empty buffer whose storage and reference count come from the
// scalable allocator.
[[nodiscard]] std::shared_ptr<buffer> make_shared_buffer();

} // namespace zdr
