// Packed aggregate records: the compact per-group form in which nodes return
// aggregate values of SELECT replies.
//
// Record (little-endian): u32 total size (this 5-byte header included), u8
// value count, then the values back to back. Value: one kind byte, then
//   0  nothing                           -> empty
//   1  32 bytes, not interpreted         -> invalid (reading consumes only
//                                           the kind byte)
//   2  8 bytes, int64                    -> int64 data point
//   3  8 bytes, double                   -> double data point
//   4  u32 length n, then n bytes        -> blob data point (bytes copied)
//   5  16 bytes, seconds, nanoseconds    -> timestamp data point
//   6 and above: not readable.
// Every data point read here has the null timestamp and count 1, so equal
// values from several nodes collapse and different ones conflict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "zdr/aggregation/partial_result.hpp"
#include "zdr/serialization/buffer_chain.hpp"

namespace zdr::aggregation {

// Accepts a record when the range holds more than 4 and at most 2^32 - 1
// bytes, its size field equals the range's length and its values, walked one
// by one, end exactly at the end of the range. Answers (accepted, start):
// a record with value count 0 is accepted as no record (null start).
[[nodiscard]] std::pair<bool, const std::uint8_t*> check_packed_record(byte_range record) noexcept;

// A copy of the whole record in memory taken from `arena`; null for a null
// start or a size field of 0.
[[nodiscard]] const std::uint8_t* copy_packed_record(zdr::buffer_chain& arena, const std::uint8_t* record);

// Reads one value at `cursor` into `out` (its previous payload replaced) and
// advances cursor and remainder past it. False, with `out` unchanged, when
// no byte remains, the kind is 6 or more or the payload is short (cursor and
// remainder then stand past what was examined).
[[nodiscard]] bool read_packed_aggregate(partial_result& out, const std::uint8_t*& cursor, std::size_t& remaining);

// Steps over one value; false under the same conditions as the reader.
[[nodiscard]] bool skip_packed_aggregate(const std::uint8_t*& cursor, std::size_t& remaining) noexcept;

} // namespace zdr::aggregation

namespace zdr::query {

// The aggregate at position k of a group's record (null: the group has
// none), for a column of type `column_type` (4: string, whose blob data
// points become string data points). Any failed step, a null record or k
// not below the value count gives the invalid result.
[[nodiscard]] aggregation::partial_result packed_aggregate_at(const std::uint8_t* record, std::size_t k,
                                                              std::uint8_t column_type);

} // namespace zdr::query
