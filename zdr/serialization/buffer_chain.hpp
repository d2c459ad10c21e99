// zdr::buffer_chain: many small byte strings kept alive together.
//
// A chain is a growing sequence of shared buffers (chunks) from which
// contiguous pieces are handed out: a piece never straddles two chunks and
// never moves, so a pointer into the chain stays valid as long as the chain
// (or another holder of the chunk) lives. The rest of a chunk that cannot
// hold the next piece is left unused.
//
// Chunk sizes: 1024 bytes first, then twice the last chunk of at most 4 MiB,
// capped at 4 MiB; a piece larger than the candidate gets a chunk of exactly
// its own size, and such oversized chunks (over 4 MiB) are passed over when
// the next size is chosen.
//
// No lock: one thread writes a chain at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "zdr/serialization/buffer.hpp"

namespace zdr {

// A new, empty shared buffer on the standard allocator (for values that live
// in result columns rather than on the network path).
[[nodiscard]] std::shared_ptr<buffer> make_shared_buffer_plain();

class buffer_chain {
public:
    static constexpr std::size_t smallest_chunk = 1024;
    static constexpr std::size_t largest_doubled_chunk = 0x400000;

    buffer_chain() noexcept = default;
    buffer_chain(buffer_chain&& other) noexcept;
    buffer_chain& operator=(buffer_chain&& other) noexcept;
    buffer_chain(const buffer_chain&) = delete;
    buffer_chain& operator=(const buffer_chain&) = delete;
    ~buffer_chain() = default;

    // Bytes left in the last chunk; 0 without chunks.
    [[nodiscard]] std::size_t remaining() const noexcept;
    // Appends a chunk of `length` bytes and moves the write position to its
    // beginning; returns it.
    std::shared_ptr<buffer> add_chunk(std::size_t length);
    // n contiguous writable bytes; the write position moves past them.
    [[nodiscard]] std::uint8_t* reserve(std::size_t n);

    [[nodiscard]] std::size_t chunk_count() const noexcept { return chunks_ ? chunks_->size() : 0; }
    [[nodiscard]] const buffer& chunk(std::size_t i) const { return *chunks_->at(i); }
    [[nodiscard]] std::uint8_t* write_position() const noexcept { return position_; }

private:
    [[nodiscard]] std::size_t next_chunk_size(std::size_t n) const noexcept;

    std::unique_ptr<std::deque<std::shared_ptr<buffer>>> chunks_;
    std::uint8_t* position_ = nullptr;
};

} // namespace zdr
