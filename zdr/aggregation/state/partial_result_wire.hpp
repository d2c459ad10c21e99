// Wire form of a partial aggregation result: one index byte (0 to 39), then
// the payload of that alternative.
//
// Notation: V varint64, V32 varint32, F fixed 8-byte little-endian word (a
// double as its IEEE bits, an int64 as its two's complement), TV timestamp as
// two signed varints, TF timestamp as two F, NV nullable byte string (0x80:
// null, nothing follows; 0x04: varint length and bytes follow), OB optional
// byte string (0x80: varint length and bytes follow; 0x04: absent). Note the
// opposite senses of NV and OB. Counts travel as V (two's complement).
//
//  index     payload, in wire order
//  0, 2      nothing
//  1         V count
//  3, 7, 8   TF timestamp, F count, OB value
//  4, 5      TF timestamp, F count, F value
//  6         TF timestamp, F count, TF value
//  9, 12, 13 V count, NV value
//  10        V count, F value
//  11        V count, F double value, F int64 value
//  14        V count, TV value
//  15        V count, NV first, NV last, TV timestamp, V changes
//  16, 17    V count, F first, F last, TV timestamp, V changes
//  18        V count, TV first, TV last, TV timestamp, V changes
//  19, 20    V count, F first, F last, TV timestamp, F sum
//  21        V count, F mantissa, F exponent
//  22, 23    V count, then low and high: TF timestamp, F count, F value
//  24-26     V count, then 2, 3 or 4 F sums
//  27        V entries, per entry NV key, V count
//  28, 29    V entries, per entry F key, V count
//  30        V entries, per entry TV key, V count
//  31-36     F, F the timestamp, F ignored; the values are not sent (a
//            decoded record holds one zero value)
//  37, 38    F compression (finite, 0 to 1), F minimum, F maximum (double
//            digest: both finite; maximum not below minimum), V n, then
//            V entries, per entry V low and V high word of the node id, V count
//  39        V32 compression, V centroids, per centroid F mean, V weight
//
// Reading: an index of 40 or more logs "cannot deserialize variant: index {}
// is undefined" and is serialization error 3 with the target unchanged;
// otherwise the target switches to that alternative with its default payload
// and the payload is read field by field. Short input is error 2 (a count
// above ten times the remaining bytes is refused before anything is made), a
// bad boolean byte or an out-of-range digest field error 1. Map entries
// with a key already present keep the first one (every NaN key is new).
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/serialization/reader.hpp"

namespace zdr::serialization {

[[nodiscard]] error_code read_partial_result(input_span& in, aggregation::partial_result& out);

// Reads the payload of the alternative `out` holds.
[[nodiscard]] error_code read_partial_result_body(input_span& in, aggregation::partial_result& out);

// Reads the payload of alternative `index` (below partial_result_alternatives)
// into `payload`, an object of that alternative's type, field by field as
// read_partial_result_body does: a state read where it is kept, without a
// partial result around it.
[[nodiscard]] error_code read_partial_payload(input_span& in, std::size_t index, void* payload);

// The payloads of fixed layout that the groups of a large GROUP BY hold by
// the million (1, 4, 5, 10 and 11 above), read inline in the reader's own
// loop: the same fields in the same order, with the same errors, as
// read_partial_payload reads them.
[[nodiscard]] inline error_code read_payload(input_span& in, aggregation::count_state& s) noexcept
{
    return read_signed_varint(in, s.count);
}

template <typename T>
requires std::is_same_v<T, double> || std::is_same_v<T, std::int64_t>
[[nodiscard]] inline error_code read_payload(input_span& in, aggregation::data_point<T>& p) noexcept
{
    std::uint64_t seconds = 0, nanoseconds = 0, count = 0, value = 0;
    if (auto ec = read_fixed_u64(in, seconds)) return ec;
    p.timestamp.tv_sec = static_cast<std::int64_t>(seconds);
    if (auto ec = read_fixed_u64(in, nanoseconds)) return ec;
    p.timestamp.tv_nsec = static_cast<std::int64_t>(nanoseconds);
    if (auto ec = read_fixed_u64(in, count)) return ec;
    p.count = static_cast<std::int64_t>(count);
    if (auto ec = read_fixed_u64(in, value)) return ec;
    if constexpr (std::is_same_v<T, double>)
        p.value = std::bit_cast<double>(value);
    else
        p.value = static_cast<std::int64_t>(value);
    return {};
}

[[nodiscard]] inline error_code read_payload(input_span& in, aggregation::count_value<double>& s) noexcept
{
    if (auto ec = read_signed_varint(in, s.count)) return ec;
    return read_double(in, s.value);
}

[[nodiscard]] inline error_code read_payload(input_span& in, aggregation::count_double_int64& s) noexcept
{
    if (auto ec = read_signed_varint(in, s.count)) return ec;
    if (auto ec = read_double(in, s.value)) return ec;
    std::uint64_t word = 0;
    if (auto ec = read_fixed_u64(in, word)) return ec;
    s.int_value = static_cast<std::int64_t>(word);
    return {};
}

// Appends the wire form of `r` to `out`. A valueless result throws
// std::bad_variant_access.
void write_partial_result(std::vector<std::uint8_t>& out, const aggregation::partial_result& r);

} // namespace zdr::serialization
