// A result column of the query engine: per row a timestamp and a typed value.
//
// The type code is the cell type of the result table (result_view.hpp); the
// values are held in one of nine storage kinds, each a vector of row
// timestamps and a parallel vector of values:
//
//   kind  values                            types      a row is null when
//   0     int64                             2, 4       the smallest int64
//   1     double                            -1, 0      NaN
//   2     shared byte buffer                1, 5       no buffer, or no bytes
//   3     zdr::timespec                     3          both words smallest int64
//   4     shared vector of double           6          no vector
//   5     shared vector of int64            7          no vector
//   6     shared vector of zdr_timespec_t   9          no vector
//   7     shared vector of zdr_string_t     10         no vector
//   8     shared vector of zdr_blob_t       8          no vector
//
// String and blob arrays hold views; whoever fills them keeps the viewed
// bytes alive as long as the column.
//
// This is the part of the column that statement results need; the column
// operations (appending with conversion, sorting, filtering, the aggregation
// states) belong to the result-column subsystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "zdr/api/zdr_api.h"
#include "zdr/serialization/buffer.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

template <typename Value>
struct timestamped_values
{
    std::vector<zdr::timespec> timestamps;
    std::vector<Value> values;

    void reserve(std::size_t n)
    {
        timestamps.reserve(n);
        values.reserve(n);
    }
    void push_back(const zdr::timespec & t, Value v)
    {
        timestamps.push_back(t);
        values.push_back(std::move(v));
    }
};

using int64_values = timestamped_values<std::int64_t>;
using double_values = timestamped_values<double>;
using buffer_values = timestamped_values<std::shared_ptr<const buffer>>;
using timestamp_values = timestamped_values<zdr::timespec>;
using double_array_values = timestamped_values<std::shared_ptr<const std::vector<double>>>;
using int64_array_values = timestamped_values<std::shared_ptr<const std::vector<std::int64_t>>>;
using timestamp_array_values = timestamped_values<std::shared_ptr<const std::vector<zdr_timespec_t>>>;
using string_array_values = timestamped_values<std::shared_ptr<const std::vector<zdr_string_t>>>;
using blob_array_values = timestamped_values<std::shared_ptr<const std::vector<zdr_blob_t>>>;

using column_store = std::variant<int64_values,
                                  double_values,
                                  buffer_values,
                                  timestamp_values,
                                  double_array_values,
                                  int64_array_values,
                                  timestamp_array_values,
                                  string_array_values,
                                  blob_array_values>;

// The aggregation code of a plain column (no aggregation).
inline constexpr std::uint8_t no_aggregation = 21;

struct timestamped_column
{
    // A column of `type` (-1 to 10) with the storage kind of that type.
    explicit timestamped_column(std::int32_t type, std::uint8_t aggregation = no_aggregation);

    std::int32_t type;
    column_store values;
    std::uint8_t aggregation;
};

// The storage kind of a type code; -1 (double storage) for an unknown code.
[[nodiscard]] std::size_t storage_kind_of(std::int32_t type) noexcept;

// The row count: the size of the timestamp vector of the store's kind.
// Throws std::bad_variant_access for a store left without a kind.
[[nodiscard]] std::size_t column_values_size(const timestamped_column & column);

[[nodiscard]] std::shared_ptr<timestamped_column> make_timestamped_column(std::int32_t type);

} // namespace zdr::query
