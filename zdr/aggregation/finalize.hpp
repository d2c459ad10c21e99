// Final values of partial aggregation results.
//
// A partial result holds the running state of one aggregation (a count and a
// sum, moments, a value-to-count map, a digest ...); the value of the
// aggregation kind asked for is computed from it here, when a result column
// receives the state as the value of a row.
//
// Failures are codes of the generic category:
//   not_supported           the state cannot stand for the kind, the kind has
//                           no final value (histogram, qdigest, tdigest,
//                           row_number, time_weighted_avg, codes naming no
//                           kind), or the kind is covariance, correlation or
//                           slope over a state that is not empty (those are
//                           computed from two columns elsewhere);
//   argument_out_of_domain  the state may stand for the kind but holds an
//                           alternative the kind does not read (the invalid
//                           state, the count-and-value alternatives 9 and 12
//                           to 14, a median of timestamps or byte strings).
// On failure neither the state nor the output changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>

#include <boost/system/error_code.hpp>

#include "zdr/aggregation/partial_result.hpp"
#include "zdr/serialization/result_vector.hpp"
#include "zdr/zdr_api.h"

namespace zdr::aggregation {

// The final value of one aggregation. Buffers and arrays are shared with the
// partial result they came from, never copied.
using result_value = std::variant<std::monostate,                            // 0 none
                                  std::uint64_t,                             // 1 count
                                  shared_bytes,                              // 2 blob
                                  double,                                    // 3
                                  std::int64_t,                              // 4
                                  zdr::timespec,                             // 5
                                  shared_bytes,                              // 6 string
                                  shared_bytes,                              // 7 symbol's string
                                  zdr::shared_result_vector<double>,         // 8
                                  zdr::shared_result_vector<std::int64_t>,   // 9
                                  zdr::shared_result_vector<zdr_timespec_t>, // 10
                                  zdr::shared_result_vector<zdr_string_t>,   // 11
                                  zdr::shared_result_vector<zdr_blob_t>>;    // 12
using final_value = result_value;

namespace value_alt {
inline constexpr std::size_t none = 0, count = 1, blob = 2, double_value = 3, int64_value = 4, timestamp = 5,
                             string = 6, symbol_string = 7, double_array = 8, int64_array = 9, timestamp_array = 10,
                             string_array = 11, blob_array = 12;
} // namespace value_alt

// Writes the value of aggregation kind `kind` (a zdr::aggregation_type code)
// held by `state` into `out`, which the caller passes empty. `state` is
// written only by array_accum over timestamps, blobs and strings: its result
// slot then keeps the array of C elements that `out` shares, whose elements
// point into the state's buffers.
[[nodiscard]] boost::system::error_code finalize_partial_result(partial_result& state, std::uint8_t kind,
                                                                result_value& out);

[[nodiscard]] inline boost::system::error_code finalize_partial_result(partial_result& state,
                                                                       zdr::aggregation_type kind, result_value& out)
{
    return finalize_partial_result(state, static_cast<std::uint8_t>(kind), out);
}

} // namespace zdr::aggregation
