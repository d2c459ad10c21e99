// Copies of one storage alternative, to start a result from an operand's
// rows (window and expression code): vectors duplicated, buffers and arrays
// shared by reference.
#pragma once

#include <memory>

#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query {

// Storages whose values are 8-byte numbers (int64, double).
template <typename Number>
requires(sizeof(Number) == 8 &&
         std::is_arithmetic_v<Number>) void copy_timestamped_int_values(timestamped_values<Number>& destination,
                                                                        const timestamped_values<Number>& source)
{
    destination = source;
}

// Storages whose values are shared pointers (handles and arrays).
template <typename Object>
void copy_timestamped_object_values(timestamped_values<std::shared_ptr<Object>>& destination,
                                    const timestamped_values<std::shared_ptr<Object>>& source)
{
    destination = source;
}

// The timestamp storage.
inline void copy_timestamped_pair_values(timestamp_values& destination, const timestamp_values& source)
{
    destination = source;
}

} // namespace zdr::query
