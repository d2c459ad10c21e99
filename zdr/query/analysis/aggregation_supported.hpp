// Which aggregations a column of a given type supports (the select-list
// check, the cluster-side column aggregates).
//
//   double (0), int64 (2)          every defined code: 0-22, 29-34, 38-51
//   timestamp (3)                  0, 1, 2, 3, 8, 16, 17, 21, 22, 29, 38, 39,
//                                  43, 46-51
//   blob (1), string (4),          0, 1, 8, 21, 22, 29, 38, 39, 43, 46, 47
//   symbol (5)
//   any other type                 none, not even 21
#pragma once

#include <cstdint>

#include "zdr/aggregation/state/aggregation_type.hpp"

namespace zdr::query {

[[nodiscard]] bool aggregation_supported(zdr::aggregation_type kind, std::int8_t column_type) noexcept;

} // namespace zdr::query
