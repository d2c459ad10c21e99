// One readable byte range over a payload that may arrive LZ4-compressed.
//
// A compressed payload starts with a header of its own (little-endian):
//
//   offset 0  2 bytes  magic 0x4242, the bytes "BB"
//   offset 2  4 bytes  decompressed size, signed 32-bit, 1 .. 0x7DFFFFFF
//   offset 6  rest     one LZ4 block holding exactly that many bytes
//
// A payload without a well-formed header, or whose block does not decode to
// exactly the announced size, is read as received: its consumer's own parser
// reports what it finds. The size comes from the peer, so it is checked
// against a limit (the network size limit by default) and against what the
// block could possibly decode to before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "zdr/serialization/buffer.hpp"

namespace zdr::util {

class payload_view {
public:
    static constexpr std::uint16_t magic = 0x4242;
    static constexpr std::size_t header_size = 6;
    // Sizes from this value on are beyond what an LZ4 block may hold.
    static constexpr std::uint32_t lz4_size_bound = 0x7E000000;
    // The largest message the network clients accept, 256 MiB.
    static constexpr std::size_t default_size_limit = std::size_t{256} << 20;

    // `input` is not owned and must outlive the view; so must this object
    // while view() points into its decompressed bytes.
    explicit payload_view(std::span<const std::uint8_t> input, std::size_t size_limit = default_size_limit) noexcept
        : input_(input), view_(input), size_limit_(size_limit)
    {}

    payload_view(const void* data, std::size_t size, std::size_t size_limit = default_size_limit) noexcept
        : payload_view(std::span(static_cast<const std::uint8_t*>(data), size), size_limit)
    {}

    // Decompresses when the payload carries the header. Only the allocation
    // of the decompressed bytes can fail (std::bad_alloc); the view then
    // stays the input.
    void unpack();

    std::span<const std::uint8_t> input() const noexcept { return input_; }
    std::span<const std::uint8_t> view() const noexcept { return view_; }
    const std::uint8_t* data() const noexcept { return view_.data(); }
    std::size_t size() const noexcept { return view_.size(); }

    // True when view() is the decompressed payload.
    bool decompressed() const noexcept { return owned_ != nullptr; }

    // The decompressed bytes (null unless decompressed()): a consumer that
    // keeps pointers into view() beyond this object holds on to it.
    const std::shared_ptr<const zdr::buffer>& owned() const noexcept { return owned_; }

private:
    std::span<const std::uint8_t> input_;
    std::span<const std::uint8_t> view_;
    std::shared_ptr<const zdr::buffer> owned_;
    std::size_t size_limit_;
};

} // namespace zdr::util
