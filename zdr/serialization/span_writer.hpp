// Primitive encodings, writer side.
//
// Wire forms (little-endian throughout, records are their fields in order
// with no tags, no padding and no length):
//
//   8-bit integer, enum code, variant index   1 raw byte
//   boolean                                    0x80 true, 0x04 false
//   optional                                   presence boolean, then the value if present
//   16-bit unsigned                            2 bytes
//   32/64-bit unsigned                         unsigned LEB128, 1-5 / 1-10 bytes
//   signed integer                             sign-extended to 64 bits, LEB128 of the
//                                              two's complement (no zigzag): negatives take 10
//   fixed 64-bit, double                       8 bytes
//   256-bit identifier                         four fixed 64-bit words, word 0 first
//   time point                                 seconds, nanoseconds as signed varints
//   string, blob                               varint64 length, then the bytes
//   container                                  varint64 count, then the elements
//   int64/double array                         varint64 count, then raw 8-byte values
//   time point array                           varint64 count, then 16 raw bytes each
//   variant                                    1 byte alternative index, then its fields
//
// Scratch sizing: the caller sizes the scratch buffer for the worst case
// before writing (10 bytes per varint64, 5 per varint32, 1 per byte, 2 per
// 16-bit field, 8 per fixed field, 32 per identifier, 8 or 16 per copied
// array element). Every scratch write checks its room first and throws
// scratch_overflow (a std::bad_alloc) instead of writing past the end.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/gather_list.hpp"
#include "zdr/util/id.hpp"

namespace zdr::serialization {

// A scratch write that does not fit: the caller sized its scratch too small.
class scratch_overflow final : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "serialization scratch space exhausted"; }
};

// Write position and remaining room over a buffer the caller allocated
// before writing began. Spans handed out stay valid while that buffer lives.
class scratch_space {
public:
    scratch_space() noexcept = default;
    scratch_space(std::uint8_t* p, std::size_t n) noexcept : pos_{p}, remaining_{n} {}
    explicit scratch_space(buffer& b) noexcept : pos_{b.data()}, remaining_{b.size()} {}

    [[nodiscard]] std::uint8_t* position() const noexcept { return pos_; }
    [[nodiscard]] std::size_t remaining() const noexcept { return remaining_; }

    // Room for n bytes: returns where they go and moves past them. Throws
    // scratch_overflow, writing nothing, when fewer than n remain.
    [[nodiscard]] std::uint8_t* take(std::size_t n)
    {
        if (n > remaining_) throw scratch_overflow{};
        std::uint8_t* p = pos_;
        pos_ += n;
        remaining_ -= n;
        return p;
    }

private:
    std::uint8_t* pos_ = nullptr;
    std::size_t remaining_ = 0;
};

// What every encoding operation receives: the list and the scratch.
template <typename List>
struct span_writer {
    List& list;
    scratch_space& scratch;

    // Copies n bytes into scratch and appends them.
    void put(const void* p, std::size_t n)
    {
        std::uint8_t* dst = scratch.take(n);
        std::memcpy(dst, p, n);
        gather_append(list, byte_span{dst, n});
    }
    // Appends bytes that live elsewhere, by reference.
    void put_ref(byte_span s) { gather_append(list, s); }
};

template <typename List>
span_writer(List&, scratch_space&) -> span_writer<List>;

// Number of bytes of the LEB128 form of v.
[[nodiscard]] constexpr std::size_t varint_size(std::uint64_t v) noexcept
{
    return 1 + static_cast<std::size_t>(std::bit_width(v | 1) - 1) / 7;
}

// Encodes v at p; returns the number of bytes written (1 to 10).
inline std::size_t encode_varint(std::uint8_t* p, std::uint64_t v) noexcept
{
    std::size_t n = 0;
    while (v >= 0x80) {
        p[n++] = static_cast<std::uint8_t>(v | 0x80);
        v >>= 7;
    }
    p[n++] = static_cast<std::uint8_t>(v);
    return n;
}

inline constexpr std::uint8_t wire_true = 0x80;
inline constexpr std::uint8_t wire_false = 0x04;

template <typename List>
void write_byte(span_writer<List>& w, std::uint8_t v)
{
    w.put(&v, 1);
}

template <typename List>
void write_bool(span_writer<List>& w, bool v)
{
    write_byte(w, v ? wire_true : wire_false);
}

template <typename List>
void write_optional_bool(span_writer<List>& w, std::optional<bool> v)
{
    write_bool(w, v.has_value());
    if (v) write_bool(w, *v);
}

template <typename List>
void write_u16(span_writer<List>& w, std::uint16_t v)
{
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    w.put(b, 2);
}

template <typename List>
void write_varint64(span_writer<List>& w, std::uint64_t v)
{
    std::uint8_t* p = w.scratch.take(varint_size(v));
    const std::size_t n = encode_varint(p, v);
    gather_append(w.list, byte_span{p, n});
}

template <typename List>
void write_varint32(span_writer<List>& w, std::uint32_t v)
{
    write_varint64(w, v);
}

// Signed values: the two's complement of the sign-extended 64-bit value.
template <typename List>
void write_signed_varint(span_writer<List>& w, std::int64_t v)
{
    write_varint64(w, static_cast<std::uint64_t>(v));
}

template <typename List>
void write_fixed_u64(span_writer<List>& w, std::uint64_t v)
{
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    w.put(b, 8);
}

template <typename List>
void write_double(span_writer<List>& w, double v)
{
    write_fixed_u64(w, std::bit_cast<std::uint64_t>(v));
}

// The four 64-bit words of an identifier, word 0 (least significant) first.
template <typename List>
void write_id256(span_writer<List>& w, const zdr::id& id)
{
    const auto& words = id.words;
    std::uint8_t b[32];
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 8; ++i) b[8 * k + i] = static_cast<std::uint8_t>(words[k] >> (8 * i));
    w.put(b, 32);
}

// Length, then the bytes by reference (no copy, no terminating zero).
template <typename List>
void write_blob(span_writer<List>& w, byte_span bytes)
{
    write_varint64(w, bytes.size());
    w.put_ref(bytes);
}

template <typename List>
void write_string(span_writer<List>& w, std::string_view s)
{
    write_blob(w, byte_span{reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// A time point: seconds, then nanoseconds, each a signed varint.
template <typename List>
void write_timespec(span_writer<List>& w, std::int64_t seconds, std::int64_t nanoseconds)
{
    write_signed_varint(w, seconds);
    write_signed_varint(w, nanoseconds);
}

// An array of 8-byte scalars (int64, uint64, double): count, then the values
// copied into scratch as one block.
template <typename List, typename T>
requires(sizeof(T) == 8 && std::is_trivially_copyable_v<T>) void write_scalar_array(span_writer<List>& w,
                                                                                    std::span<const T> values)
{
    static_assert(std::endian::native == std::endian::little, "raw arrays are copied as they lie in memory");
    write_varint64(w, values.size());
    if (!values.empty()) w.put(values.data(), values.size_bytes());
}

// Container count (the elements follow, written by the caller).
template <typename List>
void write_count(span_writer<List>& w, std::size_t n)
{
    write_varint64(w, n);
}

// Turns a finished gather list into one contiguous buffer. A list of one
// span that starts at the buffer's first byte (everything went to scratch)
// only trims the buffer; otherwise the spans are copied into a new buffer of
// the exact length, which replaces the old one.
template <typename List>
void flatten_into_buffer(const List& list, buffer& buf)
{
    const std::size_t total = gathered_size(list);
    if (list.size() == 1 && list.begin()->data() == buf.data()) {
        buf.resize(total);
        return;
    }
    buffer flat(total);
    copy_spans(list, flat.data());
    buf = std::move(flat);
}

} // namespace zdr::serialization
