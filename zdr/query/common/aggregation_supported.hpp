// Which aggregations a column of a given type supports (the select-list
// check, the cluster-side column aggregates): the column types the kind's
// record accepts (aggregation_records.hpp). A type code outside 0 to 5
// supports nothing, not even the bare column (21).
#pragma once

#include <cstdint>

#include "zdr/aggregation/state/aggregation_type.hpp"

namespace zdr::query {

[[nodiscard]] bool aggregation_supported(zdr::aggregation_type kind, std::int8_t column_type) noexcept;

} // namespace zdr::query
