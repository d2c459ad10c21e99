// Rules about a table's description that several distributed reads apply.
#pragma once

#include <cstdint>
#include <limits>

namespace zdr::query {

// A shard size that names no shards: 0, a negative value or INT64_MAX. The
// description's unsigned field reads the same way: 0, and anything from
// INT64_MAX up.
[[nodiscard]] constexpr bool unsharded(std::int64_t shard_size) noexcept
{
    return shard_size <= 0 || shard_size == std::numeric_limits<std::int64_t>::max();
}
[[nodiscard]] constexpr bool unsharded(std::uint64_t shard_size) noexcept
{
    return unsharded(static_cast<std::int64_t>(shard_size));
}

// Whether a read that asks for column type `asked` takes a column of type
// `column` (table column type codes): the same type, or a blob (1) and a
// string (4) standing in for each other.
[[nodiscard]] constexpr bool column_type_accepted(std::int8_t asked, std::int8_t column) noexcept
{
    if (asked == column) return true;
    return (asked == 1 && column == 4) || (asked == 4 && column == 1);
}

} // namespace zdr::query
