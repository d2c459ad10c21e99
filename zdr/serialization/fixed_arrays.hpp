// Arrays of fixed-size values in replies: a varint64 count, then count
// elements of 8 or 16 bytes each, in the sender's little-endian memory form,
// with no padding and no per-element framing.
//
// Each reader checks count x size against the bytes left before it grows the
// destination (a product beyond 2^64 counts as too large), so a peer cannot
// make it allocate more than it sent: a short array is serialization error 2
// with the input left after the count and the destination untouched.
// Otherwise the destination is resized to count (earlier elements kept) and
// the bytes are copied in one block.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "zdr/serialization/containers.hpp"
#include "zdr/serialization/reader.hpp"

namespace zdr::serialization {

template <typename T, typename A>
requires(sizeof(T) == 8 && std::is_trivially_copyable_v<T>) [[nodiscard]] error_code
    read_array8(input_span& in, std::vector<T, A>& out)
{
    return read_raw_array(in, out);
}

// The same reader for the 8-byte values of a typed column payload.
template <typename T, typename A>
requires(sizeof(T) == 8 && std::is_trivially_copyable_v<T>) [[nodiscard]] error_code
    read_array8_column(input_span& in, std::vector<T, A>& out)
{
    return read_raw_array(in, out);
}

// 16-byte values (two 64-bit words each, in the order sent) of a typed
// column payload.
template <typename T, typename A>
requires(sizeof(T) == 16 && std::is_trivially_copyable_v<T>) [[nodiscard]] error_code
    read_array16_column(input_span& in, std::vector<T, A>& out)
{
    return read_raw_array(in, out);
}

// 16-byte values of the bulk reader.
template <typename T, typename A>
requires(sizeof(T) == 16 && std::is_trivially_copyable_v<T>) [[nodiscard]] error_code
    read_array16_bulk(input_span& in, std::vector<T, A>& out)
{
    return read_raw_array(in, out);
}

} // namespace zdr::serialization
