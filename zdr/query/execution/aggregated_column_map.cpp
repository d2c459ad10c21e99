/*
 * Supplies the column map's keys with a hash, a strict ordering and a builder for plain columns.
 */
#include "zdr/query/execution/aggregated_column_map.hpp"

namespace zdr::query {

std::uint64_t hash_aggregated_column_key(const aggregated_column_key& key) noexcept
{
    std::uint64_t h = hash_column_reference(key.column);
    const std::uint64_t code = (0xcbf29ce484222325ull ^ static_cast<std::uint8_t>(key.aggregation)) * 0x100000001b3ull;
    // The h on the right is still the reference's hash, so the same column under two aggregations
    // gets different mixing input.
    h ^= code + 0x9e3779b9ull + (h << 6) + (h >> 2);
    return h;
}

bool aggregated_column_key_less(const aggregated_column_key& a, const aggregated_column_key& b) noexcept
{
    const auto code_a = static_cast<std::uint8_t>(a.aggregation);
    const auto code_b = static_cast<std::uint8_t>(b.aggregation);
    if (code_a != code_b) return code_a < code_b;
    return compare_column_reference(a.column, b.column) < 0;
}

aggregated_column_key bare_column_key(const std::string& table, const std::string& column)
{
    aggregated_column_key key;
    // An empty table name yields an unqualified reference; the aggregation stays as
    // default-constructed.
    key.column = table.empty() ? identifier(column) : identifier(table, column);
    return key;
}

} // namespace zdr::query
