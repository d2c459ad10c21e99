// The folds of one row into a running partial aggregation state, by kernel
// code and value kind, behind the whole-column aggregation.
//
// A fold returns the state of the current state combined with one row; a
// null value (smallest int64, NaN) returns the current state unchanged, a
// current state of another kind the invalid state. Int64 and double rows fold
// through the row folds of the aggregation library; blob, string and
// timestamp rows have no fold yet and throw
// zdr::api_error_exception(0xf3000011, not yet available).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zdr/aggregation/partial_result.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

[[nodiscard]] aggregation::partial_result fold_int64_value(std::size_t code, const aggregation::partial_result& current,
                                                           const zdr::timespec& t, std::int64_t v);
[[nodiscard]] aggregation::partial_result
fold_double_value(std::size_t code, const aggregation::partial_result& current, const zdr::timespec& t, double v);
[[nodiscard]] aggregation::partial_result fold_handle_value(std::size_t code,
                                                            const aggregation::partial_result& current,
                                                            const zdr::timespec& t,
                                                            const std::shared_ptr<const buffer>& v);
[[nodiscard]] aggregation::partial_result fold_timestamp_value(std::size_t code,
                                                               const aggregation::partial_result& current,
                                                               const zdr::timespec& t, const zdr::timespec& v);

} // namespace zdr::query
