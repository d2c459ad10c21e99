// What a null value is, for each kind of value that result columns hold and
// aggregations read. One rule, used by every reader and writer of rows:
//
//   value                    null when                        written as
//   int64                    the smallest int64               the smallest int64
//   double                   any NaN (any sign, any payload)  the quiet NaN 0x7ff8000000000000
//   timestamp                both words the smallest int64    the null timestamp
//   byte string (handle)     the buffer holds no bytes        a handle to a new empty buffer
//   array (shared vector)    the handle is empty              an empty handle
//
// A byte-string handle is always set in a well-formed column; a missing
// handle reads as null all the same, so that no reader dereferences it. An
// empty array behind a handle is a value, not a null.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

#include "zdr/serialization/buffer.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr {

inline constexpr std::int64_t int64_null = std::numeric_limits<std::int64_t>::min();

[[nodiscard]] constexpr bool is_null_value(std::int64_t v) noexcept { return v == int64_null; }
[[nodiscard]] constexpr bool is_null_value(double v) noexcept { return v != v; }
[[nodiscard]] constexpr bool is_null_value(const zdr::timespec& v) noexcept { return zdr::is_null(v); }
[[nodiscard]] inline bool is_null_value(const std::shared_ptr<const buffer>& v) noexcept { return !v || v->empty(); }
[[nodiscard]] inline bool is_null_value(const std::shared_ptr<buffer>& v) noexcept { return !v || v->empty(); }
template <typename Array>
requires(!std::is_same_v<std::remove_const_t<Array>, buffer>)
    [[nodiscard]] bool is_null_value(const std::shared_ptr<Array>& v) noexcept
{
    return !v;
}

// The null of each value type, as a writer stores it. A byte-string null is
// a new empty buffer (it allocates the handle's control block).
template <typename Value>
[[nodiscard]] Value null_storage_value()
{
    if constexpr (std::is_same_v<Value, std::int64_t>)
        return int64_null;
    else if constexpr (std::is_same_v<Value, double>)
        return std::bit_cast<double>(std::uint64_t{0x7ff8000000000000});
    else if constexpr (std::is_same_v<Value, zdr::timespec>)
        return zdr::null_timespec;
    else if constexpr (std::is_same_v<Value, std::shared_ptr<const buffer>> ||
                       std::is_same_v<Value, std::shared_ptr<buffer>>)
        return make_shared_buffer();
    else
        return Value{};
}

} // namespace zdr
